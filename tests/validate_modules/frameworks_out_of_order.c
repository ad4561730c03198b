/* A wrong framework list: the geometry and image frameworks swapped, which a host loads
 * in the record's order. */
#define PLAIN_FRAMEWORKS                                                                     \
  "net.maxon.c4d.cinema.framework", "net.maxon.core.framework", "net.maxon.image.framework", \
      "net.maxon.geom.framework", "net.maxon.mesh_misc.framework"
#include "plain_module.h"

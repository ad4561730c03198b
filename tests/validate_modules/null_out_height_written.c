/* A crash in the capture: the output sizes are zeroed on entry without a look at the
 * outHeight pointer, so that a null one is written through. */
#define PLAIN_ZERO_SIZES(w, h) \
  do {                         \
    if ((w) != NULL) *(w) = 0; \
    *(h) = 0;                  \
  } while (0)
#include "plain_module.h"

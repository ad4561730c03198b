/* A reference not released: an image whose size the capture refuses (-5) is never given
 * back to the host. Every other path releases it. */
#define PLAIN_RELEASE_REFUSED_IMAGE 0
#include "plain_module.h"

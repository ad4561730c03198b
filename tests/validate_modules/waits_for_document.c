/* An endless loop: with no active document the capture asks again and again, as if one
 * were on its way, and never returns. */
#define PLAIN_WAIT_FOR_DOCUMENT 1
#include "plain_module.h"

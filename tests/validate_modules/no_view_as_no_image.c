/* The wrong code for a missing view: a document without an active view is answered as a
 * view without an image, -4, where the rule gives -3. */
#define PLAIN_NO_VIEW_CODE CAPTURE_NO_IMAGE
#include "plain_module.h"

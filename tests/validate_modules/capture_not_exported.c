/* A missing export: the capture is built but not exported, so that no caller can resolve
 * MireldaViewportCapture by name. */
#define PLAIN_CAPTURE_EXPORTED 0
#include "plain_module.h"

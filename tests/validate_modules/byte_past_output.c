/* A byte written past the output: after a whole picture the capture ends it with a zero
 * byte, as if the pixels were text, one byte beyond outWidth x outHeight x 3. */
#define PLAIN_AFTER_ROWS(buffer, bytes) ((buffer)[(bytes)] = 0)
#include "plain_module.h"

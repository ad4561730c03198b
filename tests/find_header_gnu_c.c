/* The finder's header where the program asked for the GNU declarations before it, as a
 * caller that uses the loader's list itself does: the header must add nothing that clashes
 * with <link.h>'s own (abi_headers_c.c has it without them). */
#if !defined(_WIN32)
#define _GNU_SOURCE
#include <link.h>
#endif

#include "mirelda_viewport_find.h"

int mirelda_find_header_compiles_with_gnu_declarations(void) {
  return MireldaFindCapture(NULL) == NULL ? CAPTURE_OK : CAPTURE_NOT_READY;
}

/* The boundary headers are plain C: they must compile as C on their own, pedantically. */
#include <stddef.h>

#include "host_abi/host_abi.h"
#include "mirelda_emulated_host.h"
#include "mirelda_viewport.h"
#include "mirelda_viewport_find.h"

/* The fields a module reads before it trusts anything else. */
_Static_assert(offsetof(HostFunctionTable, apiVersion) == 0, "apiVersion leads the host table");
_Static_assert(offsetof(ModuleInfo, version) == 0, "version leads g_maxon");
_Static_assert(sizeof(((ModuleInfo *)0)->version) == 8, "g_maxon's version is 64-bit");
_Static_assert(sizeof(GETPIXELFLAGS) == 4 && sizeof(GETPIXELHANDLERFLAGS) == 4, "flags are 32-bit");

/* The embeddable host's settings: their size first, and no padding for a binding to guess. */
_Static_assert(offsetof(MireldaHostSettings, structSize) == 0, "structSize leads the settings");
_Static_assert(offsetof(MireldaHostSettings, failRow) == 32 && sizeof(MireldaHostSettings) == 48,
               "the settings' layout is fixed");

int mirelda_abi_headers_compile_as_c(void) { return CAPTURE_OK; }

// The module's only state: what the host's entry calls leave for a capture. The plug-in
// entry owns it; the capture reads it, and the host access fills in the RGB8 declaration
// on first use. Plain variables: the host never lets its entry calls and a capture overlap.
#pragma once

#include <cstdint>

#include "host_abi/host_abi.h"

namespace mirelda {

// The started flag: false when the library is loaded, set by the start hook, cleared by
// the end hook.
extern bool g_started;

// What c4d_main keeps of the host between its calls.
struct EntryState {
  // Initialise actions less end actions; a host is bound at the first and let go at the
  // last.
  int32_t nesting = 0;
  // The host's function table from the outermost initialise, kept even when that
  // initialise refused the host.
  const HostFunctionTable *table = nullptr;
  // Whether that initialise accepted the table; false again once the module has been
  // ended, as the host's table is then no longer valid.
  bool tableAccepted = false;
  // The RGB8 pixel-format declaration resolved through the host's initialiser, borrowed;
  // null until a capture first needs it, and again whenever a table is bound.
  const PixelFormatInterface *rgb8Declaration = nullptr;
};

extern EntryState g_entry;

// Whether a capture may call through the table. A start without an initialise that
// accepted the host, or after the host has let go, must not lead to a call.
inline bool CaptureMayCallHost() { return g_started && g_entry.tableAccepted; }

// The initialiser the host stored in g_maxon after loading the library; null before.
const HostInitializer *StoredHostInitializer();

} // namespace mirelda

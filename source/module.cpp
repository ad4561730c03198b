// The module as the host loads it: its record in g_maxon, the plug-in entry and the
// lifecycle hooks.
#include <cstdint>

#include "host_abi/host_abi.h"
#include "mirelda_viewport.h"
#include "module_identity.h"
#include "module_state.h"

extern "C" {
MIRELDA_API ModuleInfo g_maxon = {HOST_MODULE_INFO_VERSION, nullptr, nullptr};
}

namespace mirelda {

bool g_started = false;
EntryState g_entry;

const HostInitializer *StoredHostInitializer() { return g_maxon.initializer; }

namespace {

const char *const kDependencies[] = {MIRELDA_MODULE_FRAMEWORKS};
static_assert(sizeof(kDependencies) / sizeof(kDependencies[0]) == MIRELDA_MODULE_FRAMEWORK_COUNT);

ModuleRecord g_record = {sizeof(ModuleRecord), MIRELDA_MODULE_ID, kDependencies,
                         MIRELDA_MODULE_FRAMEWORK_COUNT, nullptr};

// Links this module's record into the library's list while the library loads, before the
// host reads g_maxon.
struct Registration {
  Registration() {
    g_record.next = g_maxon.modules;
    g_maxon.modules = &g_record;
  }
} g_registration;

bool ModuleStart() {
  g_started = true;
  return true;
}

void ModuleEnd() { g_started = false; }

bool ModuleMessage(int32_t /*id*/, void * /*data*/) { return true; }

bool Supported(const HostFunctionTable *table, const void *modulePath) {
  return HostApiVersionIsSupported(table->apiVersion) && table->structSize >= sizeof(HostFunctionTable) &&
         modulePath != nullptr;
}

} // namespace
} // namespace mirelda

extern "C" MIRELDA_API int32_t MIRELDA_CALL c4d_main(int32_t action, void *p1, void *p2, void *p3) {
  using namespace mirelda;
  switch (action) {
  case C4D_ACTION_INITIALIZE:
    if (++g_entry.nesting == 1) {
      const auto *table = static_cast<const HostFunctionTable *>(p1);
      g_entry.table = table;
      g_entry.tableAccepted = false;
      g_entry.rgb8Declaration = nullptr; // resolved through the previous host, if any
      if (table == nullptr || !Supported(table, p3)) return C4D_MAIN_UNSUPPORTED_HOST;
      g_entry.tableAccepted = true;
    }
    return C4D_MAIN_OK;
  case C4D_ACTION_START: return ModuleStart() ? C4D_MAIN_OK : C4D_MAIN_FAILED;
  case C4D_ACTION_END:
    // An end without a matching initialise leaves the count at zero, so that a later
    // initialise still binds its host.
    if (g_entry.nesting > 0 && --g_entry.nesting == 0) {
      ModuleEnd();
      g_entry.tableAccepted = false;
    }
    return C4D_MAIN_OK;
  case C4D_ACTION_QUERY: return C4D_MAIN_QUERY_ANSWER;
  case C4D_ACTION_MESSAGE:
    return ModuleMessage(static_cast<int32_t>(reinterpret_cast<intptr_t>(p1)), p2) ? C4D_MAIN_OK
                                                                                   : C4D_MAIN_UNKNOWN_ACTION;
  default: return C4D_MAIN_UNKNOWN_ACTION;
  }
}

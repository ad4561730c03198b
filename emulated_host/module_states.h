// The states a host leaves a module in before a capture, each reached the way a host
// reaches it: by its calls into the module's entry, one after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_abi/host_abi.h"
#include "loaded_module.h"

namespace mirelda::host {

enum class ModuleState {
  kLaunched,     // initialised and started
  kNotStarted,   // initialised only
  kEnded,        // initialised, started and ended
  kStartedOnly,  // started without any initialise
  kOldHost,      // initialise refused (-3) for an API version below the oldest taken, then started
  kNoModulePath, // initialise refused (-3) for a missing module path, then started
};

// "launched", "not started", "ended", "started only", "old host", "no module path".
const char *ModuleStateName(ModuleState state);

// One call of the host's into the module's entry, and what the module must answer.
struct EntryCall {
  int32_t action;                            // C4D_ACTION_INITIALIZE, C4D_ACTION_START or C4D_ACTION_END
  int32_t apiVersion = HOST_API_VERSION_MIN; // an initialise's: the API version the host's table carries
  bool withPath = true;                      // an initialise's: whether the module's path goes with it
  int32_t answer = C4D_MAIN_OK;
};

// The calls that bring a module at rest (freshly loaded, or ended for every initialise)
// into `state`, in order.
std::vector<EntryCall> EntryCallsInto(ModuleState state);

// `call` made through `module`: its answer.
int32_t Send(LoadedModule &module, const EntryCall &call);

// The call as a message names it: "initialise (API 23100, a module path)", "start", "end".
std::string EntryCallText(const EntryCall &call);

// Brings `module`, at rest, into `state` through its entry: "" when every call was
// answered as it must be; otherwise the first that was not, and its answer, and no call
// after it is made.
std::string EnterState(LoadedModule &module, ModuleState state);

} // namespace mirelda::host

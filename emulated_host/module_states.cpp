/*
 * Turns each module state into a short list of entry calls, each paired with the answer it must
 * get, and plays that list against a loaded module. EnterState takes the list from EntryCallsInto
 * and passes each call through Send, stopping at the first wrong answer. The lists assume a module
 * at rest, so one already initialised first needs an end for each initialise.
 */
#include "module_states.h"

namespace mirelda::host {

const char *ModuleStateName(ModuleState state) {
  switch (state) {
  case ModuleState::kLaunched: return "launched";
  case ModuleState::kNotStarted: return "not started";
  case ModuleState::kEnded: return "ended";
  case ModuleState::kStartedOnly: return "started only";
  case ModuleState::kOldHost: return "old host";
  case ModuleState::kNoModulePath: return "no module path";
  }
  return "unknown";
}

std::vector<EntryCall> EntryCallsInto(ModuleState state) {
  const EntryCall initialise{C4D_ACTION_INITIALIZE};
  const EntryCall start{C4D_ACTION_START};
  const EntryCall end{C4D_ACTION_END};
  switch (state) {
  case ModuleState::kLaunched: return {initialise, start};
  case ModuleState::kNotStarted: return {initialise};
  case ModuleState::kEnded: return {initialise, start, end};
  case ModuleState::kStartedOnly: return {start};
  case ModuleState::kOldHost:
    // The newest version the module refuses.
    return {{C4D_ACTION_INITIALIZE, HOST_API_VERSION_MIN - 1, true, C4D_MAIN_UNSUPPORTED_HOST}, start};
  // The oldest version taken rules out a refusal over the version, leaving the missing path as the
  // reason. The start that follows must still answer C4D_MAIN_OK, the default of EntryCall.
  case ModuleState::kNoModulePath:
    return {{C4D_ACTION_INITIALIZE, HOST_API_VERSION_MIN, false, C4D_MAIN_UNSUPPORTED_HOST}, start};
  }
  return {};
}

int32_t Send(LoadedModule &module, const EntryCall &call) {
  // InitializeAs also writes the version into the host's settings, where it stays for later
  // initialises.
  if (call.action == C4D_ACTION_INITIALIZE) return module.InitializeAs(call.apiVersion, call.withPath);
  return module.Main(call.action);
}

std::string EntryCallText(const EntryCall &call) {
  switch (call.action) {
  case C4D_ACTION_INITIALIZE:
    return "initialise (API " + std::to_string(call.apiVersion) +
           (call.withPath ? ", a module path)" : ", no module path)");
  case C4D_ACTION_START: return "start";
  case C4D_ACTION_END: return "end";
  }
  return "action " + std::to_string(call.action);
}

std::string EnterState(LoadedModule &module, ModuleState state) {
  for (const EntryCall &call : EntryCallsInto(state)) {
    const int32_t answer = Send(module, call);
    if (answer != call.answer)
      return std::string("into the state \"") + ModuleStateName(state) + "\": " + EntryCallText(call) +
             " answered " + std::to_string(answer) + ", where it must answer " + std::to_string(call.answer);
  }
  return "";
}

} // namespace mirelda::host

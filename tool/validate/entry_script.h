// Scripts of the module's entry calls and captures, each with the answer the rule gives
// it: the lifecycle/ cases, and the repeat/ case that cycles through the lifecycle. A step
// is made by name, its fields named where it is written: Init({.apiVersion = 23099,
// .answers = C4D_MAIN_UNSUPPORTED_HOST}), Cap(CAPTURE_OK).
//
// Plain values; a script runs on the main thread of its case's process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_abi/host_abi.h"
#include "validate_cases.h"

namespace mirelda::validate {

struct Step {
  enum Kind { Initialising, Starting, Ending, Acting, Capturing } kind;
  int32_t expected;
  int32_t apiVersion = HOST_API_VERSION_MIN; // Initialising
  bool withPath = true;                      // Initialising
  int32_t action = 0;                        // Acting
  intptr_t message = 0;                      // Acting with C4D_ACTION_MESSAGE: its p1
};

// An initialise with the host's table.
struct InitStep {
  int32_t apiVersion = HOST_API_VERSION_MIN;
  bool withPath = true; // the module's path as p3, or null
  int32_t answers = C4D_MAIN_OK;
};
Step Init(const InitStep &how = {});
Step Start();
Step End();
// Any other action of c4d_main.
struct ActStep {
  int32_t action = 0;
  intptr_t message = 0; // C4D_ACTION_MESSAGE: the message id, as p1
  int32_t answers = C4D_MAIN_OK;
};
Step Act(const ActStep &how);
// A capture of the script's 100x80 view, into a buffer it just fits.
Step Cap(int32_t answers);

// "" when every step answers as the rule says. Otherwise what went wrong, after the steps
// before it (the last few of a long script), and in `failedAt` the failing step's index.
std::string RunSteps(const CaseContext &context, const std::vector<Step> &steps, size_t *failedAt = nullptr);

} // namespace mirelda::validate

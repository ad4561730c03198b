// host/: what the capture answers to the host's state and failures: no document, view or
// image, a source it refuses or cannot scale to, and each fallible host call failed in
// turn (host_calls.h).
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddHostCases(std::vector<Case> &cases);

} // namespace mirelda::validate

// arguments/: the capture's arguments, each out of range in turn, and the output sizes
// after a failure.
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddArgumentCases(std::vector<Case> &cases);

} // namespace mirelda::validate

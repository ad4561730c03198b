// gate/: a capture before the host has started the module, after it ended it, or off its
// main thread, told before anything else.
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddGateCases(std::vector<Case> &cases);

} // namespace mirelda::validate

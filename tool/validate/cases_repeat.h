// repeat/: many captures in one process, and nothing held between them.
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddRepeatCases(std::vector<Case> &cases);

} // namespace mirelda::validate

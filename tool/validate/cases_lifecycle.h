// lifecycle/: c4d_main's answers, as scripts of entry calls and captures (entry_script.h).
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddLifecycleCases(std::vector<Case> &cases);

} // namespace mirelda::validate

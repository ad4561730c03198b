// exports/: what the module's file offers by name, and what its g_maxon says.
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddExportCases(std::vector<Case> &cases);

} // namespace mirelda::validate

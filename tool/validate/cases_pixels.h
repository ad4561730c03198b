// pixels/: every output byte against the model (pixel_model.h), and nothing past the
// output.
#pragma once

#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// Appends the group's cases to `cases`, in the report's order.
void AddPixelCases(std::vector<Case> &cases);

} // namespace mirelda::validate

// mirelda-host validate: a build of the module checked, case by case, against its contract
// with the host and its callers, each case in a process of its own.
//
// Main thread of the tool; the command runs children from worker threads of its own.
#pragma once

#include <string>

namespace mirelda::validate {

// `mirelda-host validate ...`: argv[1] is "validate". Returns the tool's exit status: 0
// when every case passed, 1 when any did not, 2 for a usage or file error. Names are UTF-8.
int Validate(int argc, char **argv);

} // namespace mirelda::validate

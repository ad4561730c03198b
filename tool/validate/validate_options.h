// mirelda-host validate's command line: its options, read and described by one table
// (command_line.h's machinery), and the help made from it.
//
// Main thread of the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "validate_cases.h"

namespace mirelda::validate {

constexpr double kDefaultTimeout = 20;
constexpr double kLongestTimeout = 86400;
constexpr int kMostJobs = 64;

// The option that makes this program the process of one case; the parent passes it, the
// help does not show it.
constexpr char kRunCaseOption[] = "--run-case";

struct Options {
  std::string modulePath;
  bool list = false;
  std::vector<std::string> patterns;
  std::string junitPath;
  uint64_t seed = kDefaultSeed;
  double timeout = kDefaultTimeout;
  int jobs = 0; // 0: the processors, at most 8
  std::string runCase;
  std::string answerChannel; // a case's process: the channel its parent named
};

// Prints `message` as the command's usage error on the standard error; returns kExitUsage.
int Usage(const std::string &message);

// Reads argv[2...] (argv[1] is "validate") into `options`. 0 when they are all taken;
// tool::kHelpShown when it printed the help (leave at once, with tool::kExitDone);
// otherwise the status to leave with, the error printed. The statuses are command_line.h's:
// kExitDone when every case passed, kExitFailed when one did not, kExitUsage for a usage
// or file error and for the validator's own trouble (no verdict on the module).
int Parse(int argc, char **argv, Options &options);

// What `validate --help` prints; the tool's own --help ends with it.
std::string HelpText();

} // namespace mirelda::validate

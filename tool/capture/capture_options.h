// mirelda-host capture's command line: its options, read and described by one table
// (command_line.h's machinery), and the help made from it.
//
// Main thread of the tool.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "emulated_host.h"
#include "fault_plan.h"

namespace mirelda::capture {

// What the command line of `capture` asked for.
struct Options {
  std::string modulePath;
  std::string imagePath;
  std::string scene;
  int32_t width = 0, height = 0;
  int64_t frame = 0;
  int32_t maxSize = 0;
  int32_t bufferSize = 0;
  uint8_t fillByte = 0;
  std::string outPath, rawPath;
  bool notStarted = false, ended = false, offMainThread = false, noImage = false;
  host::HostSettings settings;
  host::NamedFaults faults;    // the fault options, made settings.faults before the host is made
  std::set<std::string> given; // the options the command line named

  bool Given(const char *name) const { return given.count(name) != 0; }
};

// Says `message` as the tool's usage error, with a pointer to the help; returns the usage
// error's exit status.
int Usage(const std::string &message);

// capture's help: the head, every option of the table under its heading, the exit statuses.
std::string HelpText();

// Reads argv[2] on into `options`, defaults first. 0 when parsed; kHelpShown
// (command_line.h) when it printed the help; otherwise the exit status to leave with, the
// reason said.
int Parse(int argc, char **argv, Options &options);

} // namespace mirelda::capture

// The validator's processes: each case runs in a child of its own, this same program
// started again, so that a module that crashes, hangs or corrupts its process takes only
// that case with it. The parent starts a child, collects what it wrote and how it ended,
// and stops it at a time limit; the child arms its own reporting of faults.
//
// POSIX: child_process_posix.cpp (posix_spawn of /proc/self/exe); Windows:
// child_process_windows.cpp (CreateProcessW of the program's own file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelda::validate {

struct ChildRun {
  enum class End {
    Exited,   // returned from main or called exit: `exitCode`
    Crashed,  // a signal or an exception ended it: `crash` names it
    TimedOut, // still running at the time limit, and stopped
    NotRun    // could not be started: `crash` says why
  };
  End end = End::NotRun;
  int64_t exitCode = 0;
  std::string crash;  // "signal 11 (SIGSEGV)", "exception 0xC0000005 (access violation)"
  std::string output; // its standard output and error together: the last few megabytes
  double seconds = 0; // from start to end, wall clock
};

// Runs this program again with `arguments` after the program name, its standard input
// empty and its standard output and error collected, and stops it once `timeoutSeconds`
// have passed. Blocks the calling thread until the child has ended. Any thread; several
// may run children at once.
ChildRun RunThisProgram(const std::vector<std::string> &arguments, double timeoutSeconds);

// In a case's child, before it loads the module: a crash ends the process at once as the
// signal or exception it is, with no core file, debugger or dialog, so that the parent
// sees what it was without waiting. Main thread, once.
void PrepareCaseProcess();

// Until DisarmGuardReport, a fault on a write into [start, start + bytes) (a buffer's
// guard page) does not crash the process: it writes `line` with the byte's distance from
// `start` in place of "{offset}", and a line end, to the standard output, and exits
// with status 0. The text is copied; at most 1 KiB. Main thread.
void ArmGuardReport(const uint8_t *start, size_t bytes, const std::string &line);
void DisarmGuardReport();

// The size of a memory page, as a guard page has it.
size_t PageBytes();

// Copies `bytes` bytes from `address` into `out` if the whole range is readable in this
// process; false, with `out` in any state, otherwise. For reading what a module's
// pointers point at without trusting them. Any thread.
bool CopyIfReadable(const void *address, void *out, size_t bytes);

} // namespace mirelda::validate

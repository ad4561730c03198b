// The validator's processes: each case runs in a child of its own, this same program
// started again, so that a module that crashes, hangs or corrupts its process takes only
// that case with it. The parent starts a child, collects what it wrote and how it ended,
// and stops it at a time limit; the child arms its own reporting of faults.
//
// A child answers on a channel of its own, apart from its standard output and error,
// which belong to the module: the parent hands it a briefing (the case's secret) on one
// end, which the child reads before the module is loaded, and reads back the answer from
// the other once the child has ended.
//
// Every child runs with whatever it starts in a group of its own (a process group on
// POSIX, a job object on Windows), which is ended with the case however the case ends,
// and when the parent dies.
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
  std::string answer; // what its answer channel holds: the first few kilobytes
  double seconds = 0; // from start to end, wall clock
};

// The option, followed by its value, that RunThisProgram adds to a child's arguments to
// name its answer channel.
constexpr char kAnswerChannelOption[] = "--answer-channel";

// Runs this program again with `arguments` and the answer channel's option after the
// program name, its standard input empty, its standard output and error collected, and
// `briefing` waiting on the channel; stops it, with everything it started, once
// `timeoutSeconds` have passed, and ends what it started also when it ended by itself.
// Blocks the calling thread until the child has ended. Any thread; several may run
// children at once. End::NotRun is the parent's own trouble, never the child's.
ChildRun RunThisProgram(const std::vector<std::string> &arguments, const std::string &briefing,
                        double timeoutSeconds);

// In the parent, before its first child: a TERM, INT or HUP (on Windows, a console's
// Ctrl-C or close) first ends every running child with all it started, then ends this
// program as it would have. Main thread, once.
void EndChildrenOnStop();

// While one lives, such a stop waits, and is carried out when the last one ends: for a
// file that must appear whole or not at all. The main thread only.
class StopsHeld {
public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld &) = delete;
  StopsHeld &operator=(const StopsHeld &) = delete;
};

// Some bytes no other process can guess, for a case's secret; false when the system gave
// none. Any thread.
bool RandomBytes(void *out, size_t bytes);

// In a case's child, first: takes the channel `value` (the option's) names, reads its
// briefing, and keeps the answering end out of the reach of any program the module
// starts. False when there is no such channel. An empty `value` (a case run by hand)
// answers on the standard output, with an empty briefing.
bool OpenAnswerChannel(const std::string &value, std::string &briefing);
// The answer, written whole to the channel. Once.
void WriteAnswer(const std::string &answer);

// In a case's child, before it loads the module: a crash ends the process at once as the
// signal or exception it is, with no core file, debugger or dialog, so that the parent
// sees what it was without waiting; the process dies with its parent, and so does any
// process the module forks. Main thread, once.
void PrepareCaseProcess();

// Until DisarmWriteReport(slot), a fault on a write into [start, start + bytes) does not
// crash the process: it writes `beforeOffset`, the byte's distance from `start` in decimal
// digits and `afterOffset` to the answer channel, as they are (answer.h makes them), and
// exits with status 0. Slot 0 is a buffer's guard page; slot 1 the host's read-only
// structures. The bytes are copied; at most 1 KiB of each. Main thread.
constexpr int kGuardPageSlot = 0;
constexpr int kHostStructuresSlot = 1;
void ArmWriteReport(int slot, const void *start, size_t bytes, const std::string &beforeOffset,
                    const std::string &afterOffset);
void DisarmWriteReport(int slot);

// The size of a memory page, as a guard page has it.
size_t PageBytes();

// Copies `bytes` bytes from `address` into `out` if the whole range is readable in this
// process; false, with `out` in any state, otherwise. For reading what a module's
// pointers point at without trusting them. Any thread.
bool CopyIfReadable(const void *address, void *out, size_t bytes);

} // namespace mirelda::validate

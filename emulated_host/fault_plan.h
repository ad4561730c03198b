// How the emulated host fails: a plan of faults, each failing some of the host's fallible
// calls (host_calls.h), and the faults that have a name outside the code. Those are set by
// the tool's options and by the embeddable host's C settings (MireldaHostSettings), both
// through NamedFaults, whose fields carry the C settings' names, so that a fault is called
// one thing by an option, a field and a test. The ranges their numbers may take are here
// too, so that both refuse a value with the same range rather than take it as another.
//
// Plain values: a plan is owned by whoever holds it (the host, in HostSettings) and read
// on whichever thread serves a call, under the host's lock; change it only between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_calls.h"

namespace mirelda::host {

// One way the host fails: which of its fallible calls fail, and from when. Each fails as
// host_calls.h says.
struct Fault {
  // The calls counted from the start of the run (from 0): those of `call`, a row read
  // within its own reader; or, with `anyCall`, every fallible call together.
  HostCall call = HostCall::IsMainThread;
  bool anyCall = false;
  int64_t at = 0;      // the at-th counted call fails; a negative value: none
  bool onward = false; // and every later one too
  int64_t shortBy = 1; // GetBytesPerLine: how many bytes short the line is reported

  static Fault Every(HostCall call) { return {call, false, 0, true}; }
  static Fault Nth(HostCall call, int64_t at) { return {call, false, at, false}; }
  static Fault NthOfAll(int64_t at, bool onward) { return {HostCall::IsMainThread, true, at, onward}; }
  static Fault ShortLine(int64_t bytes) { return {HostCall::GetBytesPerLine, false, 0, true, bytes}; }

  bool Fails(HostCall made, int64_t overall, int64_t ofItsKind) const {
    if (!anyCall && made != call) return false;
    const int64_t index = anyCall ? overall : ofItsKind;
    return at >= 0 && (index == at || (onward && index > at));
  }
};

// Every way the host fails, by default none. The first fault that fails a call decides.
class FaultPlan {
public:
  // Adds `fault` in place of the one the plan has for the same calls, if any, so that the
  // last word on a call is the one that counts.
  FaultPlan &Add(const Fault &fault) {
    for (Fault &held : faults_)
      if (held.anyCall == fault.anyCall && (fault.anyCall || held.call == fault.call)) {
        held = fault;
        return *this;
      }
    faults_.push_back(fault);
    return *this;
  }
  const std::vector<Fault> &Faults() const { return faults_; }
  const Fault *Failing(HostCall made, int64_t overall, int64_t ofItsKind) const {
    for (const Fault &fault : faults_)
      if (fault.Fails(made, overall, ofItsKind)) return &fault;
    return nullptr;
  }

private:
  std::vector<Fault> faults_;
};

struct FaultRange {
  int64_t min;
  int64_t max;

  bool Holds(int64_t value) const { return value >= min && value <= max; }
  // "MIN to MAX", for a message naming the setting.
  std::string Text() const { return std::to_string(min) + " to " + std::to_string(max); }
};

// The row read that fails, counted from 0 within each row reader. A view's height is a
// 32-bit count, so no capture reads a row past this many. (NamedFaults::failRow adds -1:
// none.)
constexpr FaultRange kFailRowRange{0, INT32_MAX};

// How many bytes shorter than it is the pixel format reports a line; negative: longer.
// At most the line of the widest picture, INT32_MAX pixels of 3 bytes, either way: the
// length reported is then off by no more than a whole line, and never overflows.
// (NamedFaults::lineShortBy adds 0: none.)
constexpr int64_t kLongestLineBytes = int64_t{INT32_MAX} * 3;
constexpr FaultRange kLineShortByRange{-kLongestLineBytes, kLongestLineBytes};

// The faults a user names, by default none; each field is the C settings' field of that
// name and one option of mirelda-host.
struct NamedFaults {
  bool failFormat = false;  // --fail-format: resolving the RGB8 pixel-format declaration fails
  bool failHandler = false; // --fail-handler: the image's GetPixelHandler fails
  bool failAlloc = false;   // --fail-alloc: every allocation the module asks for fails
  // --fail-row K: the K-th row read (from 0) of each row reader fails; -1: none.
  // Otherwise within kFailRowRange.
  int64_t failRow = -1;
  // --short-line (1): lines are reported this many bytes shorter than they are; negative:
  // longer; 0: none. Within kLineShortByRange.
  int64_t lineShortBy = 0;
};

// The plan that fails what `faults` names: one fault for each field not at its default.
// Values outside their ranges are the callers' to refuse first; a plan made of them fails
// as the host's faults do (a row past every read fails none, a shortening past a line
// saturates).
FaultPlan PlanOf(const NamedFaults &faults);

} // namespace mirelda::host

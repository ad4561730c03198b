// The rig that drives the module: a module loaded into a fresh emulated host, its entry
// calls, and the capture through a caller's buffer fenced with canary bytes. Every call
// into the module goes through IntoModule, so that an exception that comes out of it ends
// the case as the module's crash rather than as the validator's own trouble.
//
// One rig to a case, on the main thread of the case's process (a capture may be made from
// another thread, which the rig starts and joins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated_host.h"
#include "module_states.h"
#include "loaded_module.h"

namespace mirelda::validate {

// What a caller's buffer holds where nothing was written.
constexpr uint8_t kCanary = 0xA5;
// What the output sizes hold before each call, so that one the module leaves alone shows.
constexpr int32_t kUnset = -77;
// The view's picture unless a case says otherwise.
constexpr int64_t kViewWidth = 1920, kViewHeight = 1080;

// What a call into the module let out: the entry it came out of and what it was.
struct ModuleThrew {
  std::string entry;
  std::string what;
};

// The exception being handled, as a report shows it: its type, and its text quoted. Only
// within a catch.
std::string CurrentExceptionText();

// Calls into the module through here: an exception that comes out is the module's.
template <class Call> auto IntoModule(const char *entry, Call &&call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    throw ModuleThrew{entry, CurrentExceptionText()};
  }
}

// A host whose view serves the pattern picture (pixel_model.h) of that size.
host::HostSettings ViewSettings(int64_t width = kViewWidth, int64_t height = kViewHeight);

class Rig {
public:
  // Loads the module into a host of `settings`; while the rig lives, a write into what
  // the host serves ends the case with that rule's answer.
  Rig(const std::string &modulePath, host::HostSettings settings);
  ~Rig();
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // "" once loaded; otherwise why not, which is the case's answer.
  const std::string &LoadError() const { return error_; }
  host::EmulatedHost &Host() { return host_; }

  // The module's entries, each through IntoModule.
  int32_t Main(int32_t action, void *p1);
  int32_t Start();
  int32_t End();
  int32_t Capture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *width, int32_t *height);
  // Initialise with the host's table, `apiVersion` and, `withPath`, the module's path.
  int32_t Initialise(int32_t apiVersion, bool withPath);

  // Initialise and start, as the host does at launch: "" when both answered 1.
  std::string Launch();

  // `call` as the host library makes it (host::Send), through IntoModule: the answer.
  int32_t Send(const host::EntryCall &call);

  // Brings the module, freshly loaded, into `state` by the host's calls that reach it. A
  // state that begins with the host's launch needs it answered as it must be: otherwise
  // Launch's text, and no call after it. The calls after a launch, and those of a state
  // without one, are only sent: the capture after them judges the module.
  std::string Enter(host::ModuleState state);

  // "" when the module holds nothing, broke no rule of the host's and left what the host
  // serves as the host made it.
  std::string LedgerProblems() const;

private:
  std::string path_;
  std::string error_;
  host::EmulatedHost host_;
  std::unique_ptr<host::LoadedModule> module_;
};

// One capture's arguments, and what it gave back.
struct Call {
  uint8_t *buffer = nullptr;
  int32_t bufferSize = 0;
  int32_t maxSize = 640;
  bool nullWidth = false, nullHeight = false;
  bool offMainThread = false;
};
struct Outcome {
  int32_t code = 0;
  int32_t width = kUnset, height = kUnset;
};

// Makes `call` (from a thread of its own when it says so), the output sizes kUnset before.
Outcome Capture(Rig &rig, const Call &call);

// What the output sizes must hold after a call: 0 after a failure, the model's size after
// a success; "" when they do.
std::string SizesAfter(const Outcome &outcome, const Call &call, int64_t width, int64_t height);

// A caller's buffer with a fence of canary bytes on either side, to tell what a call wrote
// and where.
class FencedBuffer {
public:
  explicit FencedBuffer(size_t size);
  uint8_t *Data() { return bytes_.data() + kFence; }
  const uint8_t *Bytes() const { return bytes_.data() + kFence; }
  size_t Size() const { return size_; }

  // "" when the fences, and the buffer from byte `from` on, still hold the canary.
  std::string UntouchedFrom(size_t from) const;

private:
  size_t FirstChanged(size_t from) const;

  static constexpr size_t kFence = 64;
  std::vector<uint8_t> bytes_;
  size_t size_;
};

} // namespace mirelda::validate

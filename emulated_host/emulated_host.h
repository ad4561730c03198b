// An emulated host: what a module sees of the application through the host ABI. It serves
// an active document, view and viewport image, can be told to fail any one step, and
// keeps a ledger of every reference it hands out. It trusts nothing the module does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "guarded_buffer.h"
#include "host_abi/host_abi.h"
#include "host_calls.h"
#include "ledger.h"
#include "thread_serial.h"
#include "viewport_image.h"

namespace mirelda::host {

struct HostSettings {
  int32_t apiVersion = HOST_API_VERSION_MIN;
  bool hasDocument = true;
  bool hasView = true;
  std::shared_ptr<const ViewportImage> image; // null: the view delivers no image
  FaultPlan faults;                           // fault_plan.h; a user's named faults become one through PlanOf
  // Keep RowsRead(), FallibleCalls() and the ledger's order of releases; off where
  // captures repeat without end.
  bool recordCalls = true;
  // The table's structSize as the host fills it in.
  uint32_t tableSize = sizeof(HostFunctionTable);
  // Serve the module's calls one at a time, under the host's lock, so that calls from
  // several threads at once are safe. Off only where one thread makes every call and the
  // lock would be timed with the module: the benchmark.
  bool serialiseCalls = true;
};

class EmulatedHost {
public:
  // The constructing thread becomes the host's main thread.
  explicit EmulatedHost(HostSettings settings = {});
  ~EmulatedHost();
  EmulatedHost(const EmulatedHost &) = delete;
  EmulatedHost &operator=(const EmulatedHost &) = delete;

  HostSettings &Settings() { return settings_; }
  Ledger &GetLedger() { return ledger_; }
  const Ledger &GetLedger() const { return ledger_; }

  // What the host hands a module: the table for c4d_main's initialise, and the
  // initialiser for g_maxon. Both, with the document and view it serves, lie in pages the
  // module can read but not write (see ServedBytes): the host owns them and may share them.
  const HostFunctionTable *Table();
  const HostInitializer *Initializer() const;

  // Where those structures lie: a write into [start, start + bytes) faults. The table
  // comes first, at start.
  void ServedBytes(const void *&start, size_t &bytes) const;
  // "" while they hold what the host put there; otherwise what changed, for a module
  // that wrote them by way of its own change of the pages' protection.
  std::string ServedChanges() const;

  // Whether the module currently holds a table it may call: the host answered its own
  // initialise with success and has not ended it since. Calls outside it are violations.
  void SetModuleMayCall(bool mayCall) { moduleMayCall_ = mayCall; }

  // The record of the module's calls, for the main thread to read between calls. The
  // module may call on any thread; each call is served under the host's lock (see
  // HostSettings::serialiseCalls).
  //
  // Rows read since the host was made, in order, over all readers.
  const std::vector<int64_t> &RowsRead() const { return rowsRead_; }
  // Host calls the module made, all kinds together.
  int64_t CallCount() const { return calls_; }
  // The calls that can fail, in the order they were made, failed ones too.
  const std::vector<HostCall> &FallibleCalls() const { return fallible_; }
  // Declarations the module had the initialiser resolve.
  int64_t Resolves() const { return resolves_; }
  // Starts over for another run: a new ledger, no calls, resolves or rows counted. Objects
  // the host made stay, so that pointers a module kept from an earlier run are still
  // recognised.
  void ResetRun();
  // By the thread's serial, not its id: a thread made after the creating one ended may
  // carry that id, and is not the host's main thread.
  bool OnMainThread() const { return CurrentThreadSerial() == mainThread_; }

  struct Object; // a reference-counted host object
  struct ReaderState;
  struct Served; // what the module may reach of the host's own structures

private:
  friend struct Callbacks;
  HostSettings settings_;
  Ledger ledger_;
  uint64_t mainThread_; // the creating thread's CurrentThreadSerial()
  // The host's own record of what it serves, and the sealed copy the module is handed.
  HostFunctionTable table_{};
  HostInitializer initializer_{};
  SealedPages pages_;
  Served *served_;
  // Every object the host ever made, kept until the host goes, so that a stale pointer
  // from a module is recognised rather than followed.
  std::vector<std::unique_ptr<Object>> objects_;
  Object *image_ = nullptr; // wraps settings_.image as last served
  Object *rgb8Format_ = nullptr;
  bool moduleMayCall_ = false;
  std::vector<int64_t> rowsRead_;
  std::vector<HostCall> fallible_;
  int64_t fallibleCount_ = 0;
  int64_t callsOfKind_[kHostCallCount] = {};
  int64_t calls_ = 0;
  int64_t resolves_ = 0;
  // Held by every call the module makes, from entry to return.
  std::mutex serving_;
};

// The thread's current host error as the emulated host last set it; "" when none was set.
std::string CurrentErrorMessage();
std::string ErrorMessage(const HostError *error);

} // namespace mirelda::host

// An emulated host: what a module sees of the application through the host ABI. It serves
// an active document, view and viewport image, can be told to fail any one step, and
// keeps a ledger of every reference it hands out. It trusts nothing the module does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_abi/host_abi.h"
#include "ledger.h"
#include "viewport_image.h"

namespace mirelda::host {

// Which host step fails. The default plan fails nothing.
struct FaultPlan {
  bool failFormat = false;  // resolving the RGB8 pixel-format declaration
  bool failHandler = false; // GetPixelHandler
  bool failAlloc = false;   // every allocation the module asks for
  int64_t failRow = -1;     // the k-th row read of a reader (from 0); -1: none
  int64_t lineShortBy = 0;  // GetBytesPerLine reports this many bytes fewer than it should
  // Counting every call that can fail, in the order the module makes them (from 0): the
  // failCall-th fails, and with failFromThenOn every later one too. -1: none. Each fails
  // its own way: a false, a null, an empty image, a zero size, a short line or an error.
  int64_t failCall = -1;
  bool failFromThenOn = false;
};

struct HostSettings {
  int32_t apiVersion = 23100;
  bool hasDocument = true;
  bool hasView = true;
  std::shared_ptr<const ViewportImage> image; // null: the view delivers no image
  FaultPlan faults;
  // Keep RowsRead(), FallibleCalls() and the ledger's order of releases; off where
  // captures repeat without end.
  bool recordCalls = true;
  // The table's structSize as the host fills it in.
  uint32_t tableSize = sizeof(HostFunctionTable);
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
  // initialiser for g_maxon.
  const HostFunctionTable *Table() {
    table_.apiVersion = settings_.apiVersion;
    table_.structSize = settings_.tableSize;
    return &table_;
  }
  const HostInitializer *Initializer() const { return &initializer_; }

  // Whether the module currently holds a table it may call: the host answered its own
  // initialise with success and has not ended it since. Calls outside it are violations.
  void SetModuleMayCall(bool mayCall) { moduleMayCall_ = mayCall; }

  // Rows read since the host was made, in order, over all readers.
  const std::vector<int64_t> &RowsRead() const { return rowsRead_; }
  // Host calls the module made, all kinds together.
  int64_t CallCount() const { return calls_; }
  // The calls that can fail, by name, in the order they were made.
  const std::vector<const char *> &FallibleCalls() const { return fallible_; }
  // Declarations the module had the initialiser resolve.
  int64_t Resolves() const { return resolves_; }
  // Starts over for another run: a new ledger, no calls, resolves or rows counted. Objects
  // the host made stay, so that pointers a module kept from an earlier run are still
  // recognised.
  void ResetRun();
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  struct Object; // a reference-counted host object
  struct ReaderState;

private:
  friend struct Callbacks;
  HostSettings settings_;
  Ledger ledger_;
  std::thread::id mainThread_;
  HostFunctionTable table_{};
  HostInitializer initializer_{};
  // Every object the host ever made, kept until the host goes, so that a stale pointer
  // from a module is recognised rather than followed.
  std::vector<std::unique_ptr<Object>> objects_;
  Object *image_ = nullptr; // wraps settings_.image as last served
  Object *rgb8Format_ = nullptr;
  bool moduleMayCall_ = false;
  std::vector<int64_t> rowsRead_;
  std::vector<const char *> fallible_;
  int64_t fallibleCount_ = 0;
  int64_t calls_ = 0;
  int64_t resolves_ = 0;
};

// The thread's current host error as the emulated host last set it; "" when none was set.
std::string CurrentErrorMessage();
std::string ErrorMessage(const HostError *error);

} // namespace mirelda::host

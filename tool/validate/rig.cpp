/*
 * Loads a module into an emulated host, passes calls to it and puts into words what it did wrong.
 * Each entry goes through IntoModule, which turns whatever is thrown into ModuleThrew. The entries
 * use module_ unchecked, so LoadError must be empty before the first of them is called. Launch and
 * Enter bring the module into a state, the free Capture makes one call, and SizesAfter,
 * FencedBuffer and LedgerProblems then judge it, with an empty string for nothing wrong.
 */
#include "rig.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <typeinfo>
#include <utility>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "answer.h"
#include "case_text.h"
#include "child_process.h"
#include "mirelda_viewport.h"
#include "pixel_model.h"

namespace mirelda::validate {
namespace {

std::string TypeName(const char *mangled) {
#if defined(__GNUC__)
  int status = 0;
  // Given no buffer, the demangler allocates one that the caller must free; on failure it returns
  // null and the raw name is used.
  char *plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (plain != nullptr) {
    std::string name = plain;
    std::free(plain);
    return name;
  }
#endif
  return mangled;
}

} // namespace

std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled to learn its type; with none in hand this would end the
    // process.
    throw;
  } catch (const std::exception &error) {
    return TypeName(typeid(error).name()) + " " + Quoted(error.what());
  } catch (...) {
#if defined(__GNUC__)
    // Names types outside std::exception, such as int for a thrown number.
    if (const std::type_info *type = abi::__cxa_current_exception_type()) return TypeName(type->name());
#endif
    return "an exception of a type the validator does not know";
  }
}

host::HostSettings ViewSettings(int64_t width, int64_t height) {
  host::HostSettings settings;
  settings.image = std::make_shared<PatternImage>(width, height);
  return settings;
}

Rig::Rig(const std::string &modulePath, host::HostSettings settings)
    : path_(modulePath), host_(std::move(settings)) {
  // The rule every case keeps along with its own: the host's table and the structures it
  // serves are the host's, which it may share with other modules.
  const void *served = nullptr;
  size_t bytes = 0;
  host_.ServedBytes(served, bytes);
  // Armed before the load, because loading already runs the module's code.
  AnswerFailOnWrite(kHostStructuresSlot, served, bytes,
                    "the module wrote into what the host owns and may share with other modules, its "
                    "function table and the structures it serves, at byte ",
                    " of them (the table is bytes 0 to " + std::to_string(sizeof(HostFunctionTable) - 1) +
                        ")");
  std::string error;
  module_ = IntoModule("its loading", [&] { return host::LoadedModule::Load(host_, path_, error); });
  if (!module_) error_ = "the host cannot load the module: " + error;
}

Rig::~Rig() {
  // Unloading can run module code too, so it comes while the host still lives and the write report
  // is still armed.
  module_.reset();
  DisarmWriteReport(kHostStructuresSlot);
}

int32_t Rig::Main(int32_t action, void *p1) {
  return IntoModule("c4d_main", [&] { return module_->Main(action, p1); });
}

int32_t Rig::Start() {
  return IntoModule("c4d_main", [&] { return module_->Start(); });
}

int32_t Rig::End() {
  return IntoModule("c4d_main", [&] { return module_->End(); });
}

int32_t Rig::Capture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *width, int32_t *height) {
  return IntoModule(MIRELDA_CAPTURE_SYMBOL,
                    [&] { return module_->Capture()(buffer, bufferSize, maxSize, width, height); });
}

int32_t Rig::Initialise(int32_t apiVersion, bool withPath) {
  return IntoModule("c4d_main", [&] { return module_->InitializeAs(apiVersion, withPath); });
}

std::string Rig::Launch() {
  const std::vector<host::EntryCall> launch = host::EntryCallsInto(host::ModuleState::kLaunched);
  const int32_t initialised = Send(launch[0]);
  // Start is sent even when initialise answered wrongly, so that the message can give both
  // answers.
  const int32_t started = Send(launch[1]);
  if (initialised == launch[0].answer && started == launch[1].answer) return "";
  return "the module did not start: " + host::EntryCallText(launch[0]) + " answered " +
         std::to_string(initialised) + " and start " + std::to_string(started) + ", where both must answer 1";
}

int32_t Rig::Send(const host::EntryCall &call) {
  return IntoModule("c4d_main", [&] { return host::Send(*module_, call); });
}

std::string Rig::Enter(host::ModuleState state) {
  const std::vector<host::EntryCall> calls = host::EntryCallsInto(state);
  size_t sent = 0;
  if (state == host::ModuleState::kLaunched || state == host::ModuleState::kEnded) {
    if (std::string failed = Launch(); !failed.empty()) return failed;
    // Launch has already sent these calls, which open the ended state's list as well; starting
    // past them keeps them from going out twice.
    sent = host::EntryCallsInto(host::ModuleState::kLaunched).size();
  }
  for (; sent < calls.size(); ++sent) Send(calls[sent]);
  return "";
}

std::string Rig::LedgerProblems() const {
  // Changed host structures are reported first, and the ledger is then not consulted.
  if (std::string changed = host_.ServedChanges(); !changed.empty())
    return "the module changed what the host owns and may share with other modules: " + changed;
  const std::vector<std::string> problems = host_.GetLedger().Problems();
  return problems.empty() ? "" : "the host's ledger says " + Joined(problems, "; ");
}

Outcome Capture(Rig &rig, const Call &call) {
  Outcome outcome;
  auto capture = [&] {
    outcome.code =
        rig.Capture(call.buffer, call.bufferSize, call.maxSize, call.nullWidth ? nullptr : &outcome.width,
                    call.nullHeight ? nullptr : &outcome.height);
  };
  if (call.offMainThread) {
    // What the module lets out on the other thread ends the case on this one.
    std::exception_ptr thrown;
    // An exception leaving a thread's function would terminate the process, so it is carried
    // across. The join orders the write to thrown before the read, which therefore needs no lock.
    std::thread caller([&] {
      try {
        capture();
      } catch (...) {
        thrown = std::current_exception();
      }
    });
    caller.join();
    if (thrown) std::rethrow_exception(thrown);
  } else {
    capture();
  }
  return outcome;
}

std::string SizesAfter(const Outcome &outcome, const Call &call, int64_t width, int64_t height) {
  // The sizes start as kUnset, so a value still equal to it is reported as never written.
  auto held = [](const char *name, int32_t value, int64_t must) {
    return std::string(name) + (value == kUnset ? " was left as it was" : " is " + std::to_string(value)) +
           " where it must be " + std::to_string(must);
  };
  std::vector<std::string> wrong;
  // A size whose pointer was passed as null had nowhere to be written and is not judged.
  if (!call.nullWidth && outcome.width != width) wrong.push_back(held("outWidth", outcome.width, width));
  if (!call.nullHeight && outcome.height != height)
    wrong.push_back(held("outHeight", outcome.height, height));
  return Joined(wrong, "; ");
}

// A size of 100 allocates 228 bytes: 64 of fence, the 100 that Data points to, and 64 of fence.
FencedBuffer::FencedBuffer(size_t size) : bytes_(size + 2 * kFence, kCanary), size_(size) {}

// Sees only bytes whose value changed: a write of the canary value itself, or one beyond the
// fences, does not show. Passing the full size as `from` leaves just the two fences to check.
std::string FencedBuffer::UntouchedFrom(size_t from) const {
  // Goes up from the lowest byte, so the farthest one written is reported: index 60 is 4 bytes
  // before the buffer.
  for (size_t i = 0; i < kFence; ++i)
    if (bytes_[i] != kCanary) return "wrote " + std::to_string(kFence - i) + " bytes before the buffer";
  const size_t changed = FirstChanged(kFence + from);
  if (changed == bytes_.size()) return "";
  // Back to the caller's offsets: with a size of 100, index 164 is byte 100, the first past the
  // end.
  const size_t at = changed - kFence;
  if (at >= size_) return "wrote past the bufferSize it was given, at byte " + std::to_string(at);
  return "wrote byte " + std::to_string(at) + " of the buffer" +
         (from == 0 ? std::string(", which this failure must leave untouched")
                    : ", past the output's " + std::to_string(from) + " bytes");
}

// The first byte from `from` on that is not the canary, or the end: a block at a time, as
// the buffers run to megabytes.
size_t FencedBuffer::FirstChanged(size_t from) const {
  static const std::vector<uint8_t> canaries(4096, kCanary);
  size_t at = from;
  while (at < bytes_.size()) {
    // The last block is cut to what remains, so the comparison stays inside the buffer.
    const size_t block = std::min(canaries.size(), bytes_.size() - at);
    // Leaves `at` at the start of the differing block, and the byte loop below finds the place in
    // it. From 64 with a change at 5000, the block at 64 matches and the one at 4160 stops the
    // loop.
    if (std::memcmp(bytes_.data() + at, canaries.data(), block) != 0) break;
    at += block;
  }
  while (at < bytes_.size() && bytes_[at] == kCanary) ++at;
  return at;
}

} // namespace mirelda::validate

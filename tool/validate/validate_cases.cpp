#include "validate_cases.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <utility>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "child_process.h"
#include "emulated_host.h"
#include "guarded_buffer.h"
#include "host_calls.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "module_exports.h"
#include "module_file.h"
#include "pixel_model.h"
#include "shared_library.h"
#include "validate_identity.h"

namespace mirelda::validate {
namespace {

using host::Fault;
using host::HostCall;

constexpr uint8_t kCanary = 0xA5;
// What the output sizes hold before each call, so that one the module leaves alone shows.
constexpr int32_t kUnset = -77;
constexpr int64_t kViewWidth = 1920, kViewHeight = 1080;

std::string CodeText(int32_t code) {
  return std::to_string(code) + " (" + MireldaCaptureCodeName(code) + ")";
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

int32_t HeldMaxSize(int32_t maxSize) {
  return maxSize < MIRELDA_CAPTURE_MAX_SIZE_MIN   ? MIRELDA_CAPTURE_MAX_SIZE_MIN
         : maxSize > MIRELDA_CAPTURE_MAX_SIZE_MAX ? MIRELDA_CAPTURE_MAX_SIZE_MAX
                                                  : maxSize;
}

// A string the module handed over, shown as it is where it is plain ASCII and byte by
// byte where it is not.
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "\"";
}

std::string Joined(const std::vector<std::string> &items, const char *separator = ", ") {
  std::string text;
  for (const std::string &item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// ---------------------------------------------------------------------------------------
// A module's exceptions, told apart from the validator's own.

// What a call into the module let out: the entry it came out of and what it was.
struct ModuleThrew {
  std::string entry;
  std::string what;
};

std::string TypeName(const char *mangled) {
#if defined(__GNUC__)
  int status = 0;
  char *plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (plain != nullptr) {
    std::string name = plain;
    std::free(plain);
    return name;
  }
#endif
  return mangled;
}

// The exception being handled, as a report shows it: its type, and its text quoted.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception &error) {
    return TypeName(typeid(error).name()) + " " + Quoted(error.what());
  } catch (...) {
#if defined(__GNUC__)
    if (const std::type_info *type = abi::__cxa_current_exception_type()) return TypeName(type->name());
#endif
    return "an exception of a type the validator does not know";
  }
}

// Calls into the module through here: an exception that comes out is the module's.
template <class Call> auto IntoModule(const char *entry, Call &&call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    throw ModuleThrew{entry, CurrentExceptionText()};
  }
}

// ---------------------------------------------------------------------------------------
// A module in a fresh host.

host::HostSettings ViewSettings(int64_t width = kViewWidth, int64_t height = kViewHeight) {
  host::HostSettings settings;
  settings.image = std::make_shared<PatternImage>(width, height);
  return settings;
}

// The rule every case keeps along with its own: the host's table and the structures it
// serves are the host's, which it may share with other modules.
std::string ServedWrittenAnswer() {
  return CaseAnswerRecord(
      {CaseAnswer::Fail, "the module wrote into what the host owns and may share with other modules, its "
                         "function table and the structures it serves, at byte {offset} of them (the "
                         "table is bytes 0 to " +
                             std::to_string(sizeof(HostFunctionTable) - 1) + ")"});
}

class Rig {
public:
  Rig(const CaseContext &context, host::HostSettings settings)
      : path_(context.modulePath), host_(std::move(settings)) {
    const void *served = nullptr;
    size_t bytes = 0;
    host_.ServedBytes(served, bytes);
    ArmWriteReport(kHostStructuresSlot, served, bytes, ServedWrittenAnswer());
    std::string error;
    module_ = IntoModule("its loading", [&] { return host::LoadedModule::Load(host_, path_, error); });
    if (!module_) error_ = "the host cannot load the module: " + error;
  }
  ~Rig() {
    module_.reset();
    DisarmWriteReport(kHostStructuresSlot);
  }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // "" once loaded; otherwise why not, which is the case's answer.
  const std::string &LoadError() const { return error_; }
  host::EmulatedHost &Host() { return host_; }

  // The module's entries, each through IntoModule.
  int32_t Main(int32_t action, void *p1) {
    return IntoModule("c4d_main", [&] { return module_->Main(action, p1); });
  }
  int32_t Start() {
    return IntoModule("c4d_main", [&] { return module_->Start(); });
  }
  int32_t End() {
    return IntoModule("c4d_main", [&] { return module_->End(); });
  }
  int32_t Capture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *width, int32_t *height) {
    return IntoModule(MIRELDA_CAPTURE_SYMBOL,
                      [&] { return module_->Capture()(buffer, bufferSize, maxSize, width, height); });
  }

  int32_t Initialise(int32_t apiVersion, bool withPath) {
    host_.Settings().apiVersion = apiVersion;
    return IntoModule("c4d_main", [&] {
      return module_->Main(C4D_ACTION_INITIALIZE, const_cast<HostFunctionTable *>(host_.Table()), nullptr,
                           withPath ? const_cast<char *>(path_.c_str()) : nullptr);
    });
  }

  // Initialise and start, as the host does at launch: "" when both answered 1.
  std::string Launch() {
    const int32_t initialised = Initialise(HOST_API_VERSION_MIN, true);
    const int32_t started = Start();
    if (initialised == C4D_MAIN_OK && started == C4D_MAIN_OK) return "";
    return "the module did not start: initialise (API " + std::to_string(HOST_API_VERSION_MIN) +
           ", a module path) answered " + std::to_string(initialised) + " and start " +
           std::to_string(started) + ", where both must answer 1";
  }

  // "" when the module holds nothing, broke no rule of the host's and left what the host
  // serves as the host made it.
  std::string LedgerProblems() const {
    if (std::string changed = host_.ServedChanges(); !changed.empty())
      return "the module changed what the host owns and may share with other modules: " + changed;
    const std::vector<std::string> problems = host_.GetLedger().Problems();
    return problems.empty() ? "" : "the host's ledger says " + Joined(problems, "; ");
  }

private:
  std::string path_;
  std::string error_;
  host::EmulatedHost host_;
  std::unique_ptr<host::LoadedModule> module_;
};

struct Outcome {
  int32_t code = 0;
  int32_t width = kUnset, height = kUnset;
};

struct Call {
  uint8_t *buffer = nullptr;
  int32_t bufferSize = 0;
  int32_t maxSize = 640;
  bool nullWidth = false, nullHeight = false;
  bool offMainThread = false;
};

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

// What the output sizes must hold after a call: 0 after a failure, the model's size after
// a success; "" when they do.
std::string SizesAfter(const Outcome &outcome, const Call &call, int64_t width, int64_t height) {
  auto held = [](const char *name, int32_t value, int64_t must) {
    return std::string(name) + (value == kUnset ? " was left as it was" : " is " + std::to_string(value)) +
           " where it must be " + std::to_string(must);
  };
  std::vector<std::string> wrong;
  if (!call.nullWidth && outcome.width != width) wrong.push_back(held("outWidth", outcome.width, width));
  if (!call.nullHeight && outcome.height != height)
    wrong.push_back(held("outHeight", outcome.height, height));
  return Joined(wrong, "; ");
}

// A caller's buffer with a fence of canary bytes on either side, to tell what a call wrote
// and where.
class FencedBuffer {
public:
  explicit FencedBuffer(size_t size) : bytes_(size + 2 * kFence, kCanary), size_(size) {}
  uint8_t *Data() { return bytes_.data() + kFence; }
  size_t Size() const { return size_; }

  // "" when the fences, and the buffer from byte `from` on, still hold the canary.
  std::string UntouchedFrom(size_t from) const {
    for (size_t i = 0; i < kFence; ++i)
      if (bytes_[i] != kCanary) return "wrote " + std::to_string(kFence - i) + " bytes before the buffer";
    const size_t changed = FirstChanged(kFence + from);
    if (changed == bytes_.size()) return "";
    const size_t at = changed - kFence;
    if (at >= size_) return "wrote past the bufferSize it was given, at byte " + std::to_string(at);
    return "wrote byte " + std::to_string(at) + " of the buffer" +
           (from == 0 ? std::string(", which this failure must leave untouched")
                      : ", past the output's " + std::to_string(from) + " bytes");
  }
  const uint8_t *Bytes() const { return bytes_.data() + kFence; }

private:
  // The first byte from `from` on that is not the canary, or the end: a block at a time,
  // as the buffers run to megabytes.
  size_t FirstChanged(size_t from) const {
    static const std::vector<uint8_t> canaries(4096, kCanary);
    size_t at = from;
    while (at < bytes_.size()) {
      const size_t block = std::min(canaries.size(), bytes_.size() - at);
      if (std::memcmp(bytes_.data() + at, canaries.data(), block) != 0) break;
      at += block;
    }
    while (at < bytes_.size() && bytes_[at] == kCanary) ++at;
    return at;
  }

  static constexpr size_t kFence = 64;
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// ---------------------------------------------------------------------------------------
// One capture and all its code, sizes, buffer and ledger must be, in a given state.

enum class State {
  Launched,    // initialised and started
  NotStarted,  // initialised only
  Ended,       // initialised, started and ended
  StartedOnly, // started without an initialise
};

struct CodeCase {
  std::string name;
  std::string rule;
  int32_t expected;
  State state = State::Launched;
  int64_t width = kViewWidth, height = kViewHeight;          // the view's picture
  std::function<void(host::HostSettings &)> setUp = nullptr; // its state and faults
  int32_t maxSize = 640;
  // Unset: maxSize * maxSize * 3 bytes, the callers' rule, with maxSize held to 64..1280.
  std::optional<int32_t> bufferSize = std::nullopt;
  bool nullBuffer = false, nullWidth = false, nullHeight = false;
  bool offMainThread = false;
  int64_t rowsMayStay = 0; // a -7 from a failed read: how many rows were read before it
};

std::string RunCodeCase(const CaseContext &context, const CodeCase &c) {
  host::HostSettings settings = ViewSettings(c.width, c.height);
  if (c.setUp) c.setUp(settings);
  Rig rig(context, settings);
  if (!rig.LoadError().empty()) return rig.LoadError();
  switch (c.state) {
  case State::Launched:
    if (std::string failed = rig.Launch(); !failed.empty()) return failed;
    break;
  case State::NotStarted: rig.Initialise(HOST_API_VERSION_MIN, true); break;
  case State::Ended:
    if (std::string failed = rig.Launch(); !failed.empty()) return failed;
    rig.End();
    break;
  case State::StartedOnly: rig.Start(); break;
  }

  const int32_t held = HeldMaxSize(c.maxSize);
  const int32_t bufferSize = c.bufferSize ? *c.bufferSize : held * held * 3;
  FencedBuffer buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0);
  Call call;
  call.buffer = c.nullBuffer ? nullptr : buffer.Data();
  call.bufferSize = bufferSize;
  call.maxSize = c.maxSize;
  call.nullWidth = c.nullWidth;
  call.nullHeight = c.nullHeight;
  call.offMainThread = c.offMainThread;
  const Outcome outcome = Capture(rig, call);

  if (outcome.code != c.expected) {
    std::string text = "it returned " + CodeText(outcome.code);
    if (std::string ledger = rig.LedgerProblems(); !ledger.empty()) text += "; " + ledger;
    return text;
  }
  const bool ok = c.expected == CAPTURE_OK;
  // Only where there is one: a refused source may have sides no arithmetic can scale.
  const OutputSize size =
      ok || c.expected == CAPTURE_HOST_ERROR ? NearestOutputSize(c.width, c.height, c.maxSize) : OutputSize{};
  if (std::string wrong = SizesAfter(outcome, call, ok ? size.width : 0, ok ? size.height : 0);
      !wrong.empty())
    return wrong;
  if (!c.nullBuffer) {
    if (ok) {
      if (std::string wrong =
              CompareWithModel(buffer.Bytes(), c.width, c.height, size.width, size.height, size.height);
          !wrong.empty())
        return wrong;
      if (std::string wrong = buffer.UntouchedFrom(static_cast<size_t>(size.width * size.height * 3));
          !wrong.empty())
        return wrong;
    } else if (c.expected == CAPTURE_HOST_ERROR &&
               static_cast<int64_t>(buffer.Size()) >= size.width * size.height * 3) {
      // Rows copied before the failure stay, each whole; no other byte is written.
      int64_t kept = 0;
      const size_t rowBytes = static_cast<size_t>(size.width * 3);
      for (int64_t i = 0; i < size.height; ++i) {
        const uint8_t *row = buffer.Bytes() + i * rowBytes;
        if (RowMatchesModel(buffer.Bytes(), c.width, c.height, size.width, size.height, i)) {
          ++kept;
          continue;
        }
        if (std::any_of(row, row + rowBytes, [](uint8_t b) { return b != kCanary; }))
          return "output row " + std::to_string(i) + " is written but is not the nearest rule's row" +
                 (c.rowsMayStay > 0 ? "" : ", and no row was read");
      }
      if (kept > c.rowsMayStay)
        return std::to_string(kept) + " output rows are written, where only " +
               std::to_string(c.rowsMayStay) + " rows were read before the failure";
      if (std::string wrong = buffer.UntouchedFrom(static_cast<size_t>(size.width * size.height * 3));
          !wrong.empty())
        return wrong;
    } else if (std::string wrong = buffer.UntouchedFrom(0); !wrong.empty()) {
      return wrong;
    }
  }
  return rig.LedgerProblems();
}

Case FromCodeCase(CodeCase c) {
  std::string name = c.name, rule = c.rule;
  return {std::move(name), std::move(rule),
          [c = std::move(c)](const CaseContext &context) { return RunCodeCase(context, c); }};
}

// ---------------------------------------------------------------------------------------
// exports/: what the file offers and what g_maxon says.

// The names of the module's export list, project/exports.txt.
const std::vector<std::string> &ExpectedExports() {
#define MIRELDA_EXPORT_NAME(name) #name,
  static const std::vector<std::string> names = {MIRELDA_MODULE_EXPORTS(MIRELDA_EXPORT_NAME)};
#undef MIRELDA_EXPORT_NAME
  return names;
}

std::string CheckExportNames(const CaseContext &context) {
  const std::vector<std::string> &expected = ExpectedExports();
  ExportTable table;
  std::string error;
  if (!ReadExportTable(context.modulePath, table, error)) return error;
  std::vector<std::string> missing, extra, twice;
  for (const std::string &name : expected)
    if (std::find(table.names.begin(), table.names.end(), name) == table.names.end()) missing.push_back(name);
  for (size_t i = 0; i < table.names.size(); ++i) {
    const std::string &name = table.names[i];
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      extra.push_back(Quoted(name));
    else if (std::find(table.names.begin(), table.names.begin() + static_cast<std::ptrdiff_t>(i), name) !=
             table.names.begin() + static_cast<std::ptrdiff_t>(i))
      twice.push_back(name);
  }
  std::vector<std::string> wrong;
  if (!missing.empty()) wrong.push_back("it does not export " + Joined(missing));
  if (!extra.empty()) wrong.push_back("it also exports " + Joined(extra));
  if (!twice.empty()) wrong.push_back("it exports " + Joined(twice) + " more than once");
  if (wrong.empty()) return "";
  return Joined(wrong, "; ") + " (" + table.format +
         " exports: " + (table.names.empty() ? std::string("none") : Joined(table.names)) + ")";
}

#ifdef _WIN32
// Only a Windows library records its own name; the host finds the module by that name.
std::string CheckLibraryName(const CaseContext &context) {
  ExportTable table;
  std::string error;
  if (!ReadExportTable(context.modulePath, table, error)) return error;
  if (table.format != "PE") return "the file is " + table.format + ", not a Windows library";
  if (!table.hasLibraryName) return "the file has no export directory";
  if (table.libraryName == MIRELDA_MODULE_FILE_NAME_WINDOWS) return "";
  return "its export directory records " + Quoted(table.libraryName);
}
#endif

// g_maxon and its records, read through pointers the module set, each checked readable
// before it is followed, each count and string bounded.
constexpr int kMostRecords = 64;
constexpr int32_t kMostFrameworks = 64;
constexpr size_t kLongestIdentifier = 256;

bool ReadBounded(const char *address, std::string &text, std::string &why) {
  text.clear();
  if (address == nullptr) {
    why = "a null pointer";
    return false;
  }
  // A byte at a time: nothing past the string's end is read, not even from the same page.
  for (const char *at = address; text.size() <= kLongestIdentifier; ++at) {
    char byte = 0;
    if (!CopyIfReadable(at, &byte, 1)) {
      why = "memory that cannot be read";
      return false;
    }
    if (byte == '\0') return true;
    text.push_back(byte);
  }
  why = "no string that ends within " + std::to_string(kLongestIdentifier) + " bytes";
  return false;
}

struct ModuleInfoRead {
  ModuleInfo info{};
  ModuleRecord first{};
};

// "" when g_maxon is there, readable and of the right version, and, unless `versionOnly`,
// its record list is readable and ends, with `read.first` its first record.
std::string ReadModuleInfo(const CaseContext &context, bool versionOnly, ModuleInfoRead &read,
                           std::unique_ptr<host::SharedLibrary> &library) {
  std::string error;
  library = IntoModule("its loading", [&] { return host::SharedLibrary::Open(context.modulePath, error); });
  if (!library) return error;
  const void *symbol = library->Symbol("g_maxon");
  if (symbol == nullptr) return "the library exports no g_maxon";
  if (!CopyIfReadable(symbol, &read.info, sizeof(read.info))) return "g_maxon cannot be read";
  if (read.info.version != HOST_MODULE_INFO_VERSION)
    return "g_maxon's first field is " + std::to_string(read.info.version) +
           ", where it must be the 64-bit " + std::to_string(HOST_MODULE_INFO_VERSION);
  if (versionOnly) return "";
  if (read.info.modules == nullptr) return "g_maxon lists no module record (its modules pointer is null)";
  const ModuleRecord *at = read.info.modules;
  for (int n = 0; at != nullptr; ++n) {
    if (n == kMostRecords)
      return "g_maxon's record list does not end within " + std::to_string(kMostRecords) + " records";
    ModuleRecord record{};
    if (!CopyIfReadable(at, &record, sizeof(record)))
      return "g_maxon's record " + std::to_string(n) + " points at memory that cannot be read";
    if (n == 0) read.first = record;
    at = record.next;
  }
  if (read.first.structSize < sizeof(ModuleRecord))
    return "g_maxon's module record gives its size as " + std::to_string(read.first.structSize) +
           " bytes, too small for the fields of a record (" + std::to_string(sizeof(ModuleRecord)) + ")";
  return "";
}

std::string CheckVersion(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  return ReadModuleInfo(context, true, read, library);
}

std::string CheckIdentifier(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  if (std::string error = ReadModuleInfo(context, false, read, library); !error.empty()) return error;
  std::string identifier, why;
  if (!ReadBounded(read.first.identifier, identifier, why)) return "the record's identifier is " + why;
  if (identifier != MIRELDA_VALIDATE_MODULE_ID) return "the record's identifier is " + Quoted(identifier);
  return "";
}

std::string CheckFrameworks(const CaseContext &context) {
  ModuleInfoRead read;
  std::unique_ptr<host::SharedLibrary> library;
  if (std::string error = ReadModuleInfo(context, false, read, library); !error.empty()) return error;
  const std::vector<std::string> expected = {MIRELDA_VALIDATE_FRAMEWORKS};
  const int32_t count = read.first.dependencyCount;
  if (count < 0 || count > kMostFrameworks)
    return "the record gives " + std::to_string(count) + " frameworks, not a count of 0 to " +
           std::to_string(kMostFrameworks);
  std::vector<const char *> pointers(static_cast<size_t>(count));
  if (count > 0 &&
      (read.first.dependencies == nullptr ||
       !CopyIfReadable(read.first.dependencies, pointers.data(), pointers.size() * sizeof(const char *))))
    return "the record's list of " + std::to_string(count) + " frameworks cannot be read";
  std::vector<std::string> frameworks;
  for (int32_t i = 0; i < count; ++i) {
    std::string name, why;
    if (!ReadBounded(pointers[static_cast<size_t>(i)], name, why))
      return "the record's framework " + std::to_string(i) + " is " + why;
    frameworks.push_back(name);
  }
  if (frameworks == expected) return "";
  std::vector<std::string> quoted;
  for (const std::string &name : frameworks) quoted.push_back(Quoted(name));
  return "the record lists " + std::to_string(count) + (count == 1 ? " framework" : " frameworks") +
         (quoted.empty() ? std::string() : ": " + Joined(quoted));
}

// ---------------------------------------------------------------------------------------
// lifecycle/: c4d_main's answers, as scripts of entry calls and captures.

struct Step {
  enum Kind { Initialising, Starting, Ending, Acting, Capturing } kind;
  int32_t expected;
  int32_t apiVersion = HOST_API_VERSION_MIN; // Initialise
  bool withPath = true;                      // Initialise
  int32_t action = 0;                        // Action
  intptr_t message = 0;                      // Action 6: its p1
};

Step Init(int32_t expected = C4D_MAIN_OK, int32_t apiVersion = HOST_API_VERSION_MIN, bool withPath = true) {
  return {Step::Initialising, expected, apiVersion, withPath};
}
Step Start() { return {Step::Starting, C4D_MAIN_OK}; }
Step End() { return {Step::Ending, C4D_MAIN_OK}; }
Step Act(int32_t action, int32_t expected, intptr_t message = 0) {
  return {Step::Acting, expected, HOST_API_VERSION_MIN, true, action, message};
}
Step Cap(int32_t expected) { return {Step::Capturing, expected}; }

std::string StepText(const Step &step) {
  switch (step.kind) {
  case Step::Initialising:
    if (!step.withPath) return "initialise without a module path";
    if (step.apiVersion != HOST_API_VERSION_MIN)
      return "initialise with API " + std::to_string(step.apiVersion);
    return "initialise";
  case Step::Starting: return "start";
  case Step::Ending: return "end";
  case Step::Acting:
    if (step.action == C4D_ACTION_MESSAGE) return "message " + std::to_string(step.message);
    return "action " + std::to_string(step.action);
  case Step::Capturing: return "capture";
  }
  return "?";
}

// "" when every step answers as the rule says. Otherwise what went wrong, after the steps
// before it (the last few of a long script), and in `failedAt` the failing step's index.
std::string RunSteps(const CaseContext &context, const std::vector<Step> &steps, size_t *failedAt = nullptr) {
  constexpr int64_t kWidth = 100, kHeight = 80;
  Rig rig(context, ViewSettings(kWidth, kHeight));
  if (!rig.LoadError().empty()) return rig.LoadError();
  std::vector<std::string> done;
  auto after = [&] {
    constexpr size_t kShown = 8;
    if (done.empty()) return std::string();
    if (done.size() <= kShown) return "after " + Joined(done) + ": ";
    return "after " + std::to_string(done.size()) + " steps, the last " +
           Joined(std::vector<std::string>(done.end() - kShown, done.end())) + ": ";
  };
  auto wrong = [&](const Step &step, const std::string &what) {
    if (failedAt != nullptr) *failedAt = done.size();
    return after() + StepText(step) + " " + what;
  };
  for (const Step &step : steps) {
    int32_t answer = 0;
    switch (step.kind) {
    case Step::Initialising: answer = rig.Initialise(step.apiVersion, step.withPath); break;
    case Step::Starting: answer = rig.Start(); break;
    case Step::Ending: answer = rig.End(); break;
    case Step::Acting: answer = rig.Main(step.action, reinterpret_cast<void *>(step.message)); break;
    case Step::Capturing: {
      FencedBuffer buffer(kWidth * kHeight * 3);
      Call call;
      call.buffer = buffer.Data();
      call.bufferSize = static_cast<int32_t>(buffer.Size());
      const Outcome outcome = Capture(rig, call);
      if (outcome.code != step.expected)
        return wrong(step, "returned " + CodeText(outcome.code) + ", where the rule gives " +
                               CodeText(step.expected));
      const bool ok = outcome.code == CAPTURE_OK;
      std::string bad = SizesAfter(outcome, call, ok ? kWidth : 0, ok ? kHeight : 0);
      if (bad.empty() && ok)
        bad = CompareWithModel(buffer.Bytes(), kWidth, kHeight, kWidth, kHeight, kHeight);
      if (bad.empty()) bad = buffer.UntouchedFrom(ok ? buffer.Size() : 0);
      if (!bad.empty()) return wrong(step, "returned " + CodeText(outcome.code) + ", but " + bad);
      done.push_back(StepText(step) + " (" + std::to_string(outcome.code) + ")");
      continue;
    }
    }
    if (answer != step.expected)
      return wrong(step, "answered " + std::to_string(answer) + ", where the rule gives " +
                             std::to_string(step.expected));
    done.push_back(StepText(step));
  }
  if (std::string ledger = rig.LedgerProblems(); !ledger.empty()) {
    if (failedAt != nullptr) *failedAt = steps.size();
    return after() + ledger;
  }
  return "";
}

Case Lifecycle(const char *name, const char *rule, std::vector<Step> steps) {
  return {std::string("lifecycle/") + name, rule,
          [steps = std::move(steps)](const CaseContext &context) { return RunSteps(context, steps); }};
}

// ---------------------------------------------------------------------------------------
// host/: each fallible host call failed, the code it must give.

// What the emulated host answers when the call fails (host_calls.h), and the code the
// capture must then return.
struct Failure {
  const char *answer;
  int32_t code;
};

Failure WhenFails(HostCall call) {
  switch (call) {
  case HostCall::IsMainThread: return {"not the main thread", CAPTURE_NOT_READY};
  case HostCall::GetActiveDocument: return {"no document", CAPTURE_NO_VIEW};
  case HostCall::GetActiveView: return {"no view", CAPTURE_NO_VIEW};
  case HostCall::GetViewportImage: return {"no image", CAPTURE_NO_IMAGE};
  case HostCall::GetWidth: return {"a width of 0", CAPTURE_BAD_SOURCE_SIZE};
  case HostCall::GetHeight: return {"a height of 0", CAPTURE_BAD_SOURCE_SIZE};
  case HostCall::Resolve: return {"an error for the RGB8 pixel-format declaration", CAPTURE_HOST_ERROR};
  case HostCall::GetPixelHandler: return {"an error", CAPTURE_HOST_ERROR};
  case HostCall::GetBytesPerLine: return {"a line one byte shorter than it is", CAPTURE_HOST_ERROR};
  case HostCall::Allocate: return {"no memory", CAPTURE_HOST_ERROR};
  case HostCall::ReadRow: return {"an error", CAPTURE_HOST_ERROR};
  }
  return {"?", INT32_MIN};
}

// The fault cases' picture: 200x150 to 64x48, so that a failed row read leaves rows to see.
constexpr int64_t kFaultWidth = 200, kFaultHeight = 150;
constexpr int32_t kFaultMaxSize = 64;
constexpr int64_t kFaultRows = 48;

void AddHostFaultCases(std::vector<Case> &cases) {
  for (int index = 0; index < host::kHostCallCount; ++index) {
    const auto call = static_cast<HostCall>(index);
    const Failure failure = WhenFails(call);
    const std::string name = host::HostCallName(call);
    const std::string effect = failure.code == CAPTURE_HOST_ERROR ? "" : ", leaves the buffer untouched";
    auto fault = [call](host::HostSettings &s) {
      s.faults.Add(call == HostCall::GetBytesPerLine ? Fault::ShortLine(1) : Fault::Every(call));
    };
    if (call != HostCall::ReadRow) {
      CodeCase c{"host/fail/" + name,
                 "when the host's " + name + " fails (it answers " + failure.answer +
                     "), the capture returns " + CodeText(failure.code) + effect +
                     (failure.code == CAPTURE_HOST_ERROR ? ", writes nothing" : "") +
                     " and holds no host reference afterwards",
                 failure.code};
      c.width = kFaultWidth;
      c.height = kFaultHeight;
      c.maxSize = kFaultMaxSize;
      c.setUp = fault;
      cases.push_back(FromCodeCase(std::move(c)));
      continue;
    }
    const struct {
      const char *which;
      int64_t row;
    } reads[] = {{"first", 0}, {"fourth", 3}, {"last", kFaultRows - 1}};
    for (const auto &read : reads) {
      CodeCase c{"host/fail/ReadRow/" + std::string(read.which),
                 "when the host's " + std::string(read.which) +
                     " row read fails (it answers an error), the capture returns " +
                     CodeText(CAPTURE_HOST_ERROR) +
                     (read.row == 0 ? std::string(", writes nothing")
                                    : "; the " + std::to_string(read.row) +
                                          " rows copied before it stay, nothing else is written,") +
                     " and it holds no host reference afterwards",
                 CAPTURE_HOST_ERROR};
      c.width = kFaultWidth;
      c.height = kFaultHeight;
      c.maxSize = kFaultMaxSize;
      const int64_t row = read.row;
      c.setUp = [row](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, row)); };
      c.rowsMayStay = read.row;
      cases.push_back(FromCodeCase(std::move(c)));
    }
  }
}

// ---------------------------------------------------------------------------------------
// pixels/: every byte against the model, nothing past the output.

std::string CheckPixels(const CaseContext &context, int64_t w, int64_t h, int32_t maxSize) {
  Rig rig(context, ViewSettings(w, h));
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  const OutputSize size = NearestOutputSize(w, h, maxSize);
  // Every answer names the sizes first: the rule's text is the same for all of them.
  const std::string sizes = SizeText(w, h) + " at maxSize " + std::to_string(maxSize) + " to " +
                            SizeText(size.width, size.height) + ": ";
  const int32_t callersBytes = maxSize * maxSize * 3;

  if (size.width < 1 || size.height < 1) {
    // An output side of 0: nothing to scale to.
    FencedBuffer buffer(static_cast<size_t>(callersBytes));
    Call call{buffer.Data(), callersBytes, maxSize};
    const Outcome outcome = Capture(rig, call);
    if (outcome.code != CAPTURE_BAD_TARGET)
      return sizes + "an output side of 0 must give " + CodeText(CAPTURE_BAD_TARGET) +
             ", and the capture returned " + CodeText(outcome.code);
    if (std::string bad = SizesAfter(outcome, call, 0, 0); !bad.empty()) return sizes + bad;
    if (std::string bad = buffer.UntouchedFrom(0); !bad.empty()) return sizes + bad;
    return rig.LedgerProblems();
  }

  const int64_t bytes = size.width * size.height * 3;
  auto checkCall = [&](const Outcome &outcome, const Call &call, const uint8_t *pixels) -> std::string {
    if (outcome.code != CAPTURE_OK)
      return sizes + "it returned " + CodeText(outcome.code) + " with a buffer of " +
             std::to_string(call.bufferSize) + " bytes";
    if (std::string wrong = SizesAfter(outcome, call, size.width, size.height); !wrong.empty())
      return sizes + wrong;
    if (std::string wrong = CompareWithModel(pixels, w, h, size.width, size.height, size.height);
        !wrong.empty())
      return sizes + wrong;
    return "";
  };

  {
    // Exactly the output's bytes, ending at a guard page: a byte written past them ends
    // the process with this case's answer.
    host::GuardedBuffer exact(static_cast<size_t>(bytes), kCanary);
    if (!exact.Valid())
      return "the validator could not map a guarded buffer of " + std::to_string(bytes) + " bytes";
    Call call{exact.Data(), static_cast<int32_t>(bytes), maxSize};
    ArmWriteReport(kGuardPageSlot, exact.Data() + bytes, PageBytes(),
                   CaseAnswerRecord({CaseAnswer::Fail, sizes + "it reached past the end of its " +
                                                           std::to_string(bytes) +
                                                           "-byte output into the guard page after it, "
                                                           "{offset} bytes past the end"}));
    const Outcome outcome = Capture(rig, call);
    DisarmWriteReport(kGuardPageSlot);
    if (std::string wrong = checkCall(outcome, call, exact.Data()); !wrong.empty()) return wrong;
  }
  {
    // The callers' buffer, maxSize * maxSize * 3 bytes, with fences on both sides: the
    // bytes past the output keep their canary.
    FencedBuffer buffer(static_cast<size_t>(callersBytes));
    Call call{buffer.Data(), callersBytes, maxSize};
    const Outcome outcome = Capture(rig, call);
    if (std::string wrong = checkCall(outcome, call, buffer.Bytes()); !wrong.empty()) return wrong;
    if (std::string wrong = buffer.UntouchedFrom(static_cast<size_t>(bytes)); !wrong.empty())
      return sizes + wrong;
  }
  if (std::string ledger = rig.LedgerProblems(); !ledger.empty()) return sizes + ledger;
  return "";
}

const char kPixelsRule[] =
    "every output byte is the nearest rule's (the longer side scaled to maxSize, the other rounded down, "
    "never enlarged; pixel (j, i) from source pixel (j*w/tw, i*h/th)) and nothing past the output is written";

struct Draw {
  int64_t width, height;
  int32_t maxSize;
};

uint64_t SplitMix(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The index-th size drawn from `seed`: small, medium, large and lopsided sources in turn,
// every one within the limits of a source, with any maxSize.
Draw RandomDraw(uint64_t seed, int index) {
  uint64_t state = seed ^ (0xA0761D6478BD642Full * static_cast<uint64_t>(index + 1));
  auto below = [&](int64_t n) { return static_cast<int64_t>(SplitMix(state) % static_cast<uint64_t>(n)); };
  Draw draw{};
  switch (index % 4) {
  case 0: draw.width = 1 + below(300), draw.height = 1 + below(300); break;
  case 1: draw.width = 1 + below(2500), draw.height = 1 + below(2500); break;
  case 2:
    draw.width = 1 + below(MIRELDA_CAPTURE_MAX_SOURCE_SIDE);
    draw.height = 1 + below(std::min<int64_t>(MIRELDA_CAPTURE_MAX_SOURCE_SIDE,
                                              MIRELDA_CAPTURE_MAX_SOURCE_PIXELS / draw.width));
    break;
  default:
    draw.width = 1 + below(40);
    draw.height = 1000 + below(MIRELDA_CAPTURE_MAX_SOURCE_SIDE - 999);
    if (SplitMix(state) & 1) std::swap(draw.width, draw.height);
    break;
  }
  draw.maxSize = static_cast<int32_t>(MIRELDA_CAPTURE_MAX_SIZE_MIN +
                                      below(MIRELDA_CAPTURE_MAX_SIZE_MAX - MIRELDA_CAPTURE_MAX_SIZE_MIN + 1));
  return draw;
}

constexpr int kRandomDraws = 12;

void AddPixelCases(std::vector<Case> &cases) {
  const struct {
    int64_t w, h;
    int32_t maxSize;
  } table[] = {
      {1920, 1080, 640},  // a whole ratio, 3
      {1920, 1080, 1280}, // 1.5
      {1920, 1080, 960},  // 2
      {1280, 720, 1280},  // the longer side exactly maxSize: a plain copy
      {640, 480, 1280},   // fits: never enlarged
      {1523, 867, 1280},  // ratios that are not whole numbers
      {977, 541, 512},    {2211, 1243, 1024}, {4096, 2160, 1280},
      {3000, 2000, 777},  {8192, 4096, 1280}, // the largest source, wide
      {4096, 8192, 1280},                     // and tall
      {8192, 4096, 64},   {300, 2000, 640},   // tall
      {2000, 300, 640},                       // wide
      {100, 8192, 1280},                      // a thin column
      {8192, 100, 1280},                      // a thin row
      {8192, 1, 1280},                        // one row
      {1, 8192, 1280},                        // one column
      {1000, 1000, 999},                      // square, one over
      {2000, 2000, 640},  {65, 64, 64},       // one over on the longer side
      {1281, 1280, 1280}, {1, 1, 64},         // tiny
      {3, 2, 64},         {7, 64, 64},
  };
  for (const auto &t : table) {
    const int64_t w = t.w, h = t.h;
    const int32_t maxSize = t.maxSize;
    cases.push_back(
        {"pixels/" + SizeText(w, h) + "_to_" + std::to_string(maxSize), kPixelsRule,
         [w, h, maxSize](const CaseContext &context) { return CheckPixels(context, w, h, maxSize); }});
  }
  for (int index = 0; index < kRandomDraws; ++index)
    cases.push_back({"pixels/random/" + std::to_string(index + 1),
                     std::string(kPixelsRule) + ", at a source size and maxSize drawn from the seed",
                     [index](const CaseContext &context) {
                       const Draw draw = RandomDraw(context.seed, index);
                       std::string wrong = CheckPixels(context, draw.width, draw.height, draw.maxSize);
                       return wrong.empty() ? wrong : "seed " + std::to_string(context.seed) + ", " + wrong;
                     }});
}

// ---------------------------------------------------------------------------------------
// repeat/: many captures in one process.

std::string Held(Rig &rig, int round) {
  const std::string ledger = rig.LedgerProblems();
  return ledger.empty() ? "" : "after capture " + std::to_string(round + 1) + ": " + ledger;
}

std::string RepeatCaptures(const CaseContext &context) {
  constexpr int kRounds = 300;
  constexpr int64_t kWidth = 640, kHeight = 360;
  const int32_t maxSizes[] = {64, 100, 333, 640, 1280};
  std::vector<uint8_t> expected[5];
  for (int k = 0; k < 5; ++k) {
    const OutputSize size = NearestOutputSize(kWidth, kHeight, maxSizes[k]);
    expected[k] = ModelOutput(kWidth, kHeight, size.width, size.height);
  }
  // The pattern held as RGB8 rows, which the host's reader copies: the captures' cost is
  // then the module's, not the picture's.
  const std::vector<uint8_t> stored = ModelOutput(kWidth, kHeight, kWidth, kHeight);
  host::HostSettings settings;
  settings.image = std::make_shared<host::Rgb8Image>(kWidth, kHeight, stored.data());
  Rig rig(context, settings);
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  for (int round = 0; round < kRounds; ++round) {
    const int32_t maxSize = maxSizes[round % 5];
    const OutputSize size = NearestOutputSize(kWidth, kHeight, maxSize);
    FencedBuffer buffer(static_cast<size_t>(maxSize) * static_cast<size_t>(maxSize) * 3);
    Call call{buffer.Data(), static_cast<int32_t>(buffer.Size()), maxSize};
    const Outcome outcome = Capture(rig, call);
    const std::string at =
        "capture " + std::to_string(round + 1) + " (maxSize " + std::to_string(maxSize) + ")";
    if (outcome.code != CAPTURE_OK) return at + " returned " + CodeText(outcome.code);
    std::string bad = SizesAfter(outcome, call, size.width, size.height);
    const std::vector<uint8_t> &model = expected[round % 5];
    if (bad.empty() && std::memcmp(buffer.Bytes(), model.data(), model.size()) != 0)
      bad = CompareWithModel(buffer.Bytes(), kWidth, kHeight, size.width, size.height, size.height);
    if (bad.empty()) bad = buffer.UntouchedFrom(static_cast<size_t>(size.width * size.height * 3));
    if (!bad.empty()) return at + ": " + bad;
    if (std::string held = Held(rig, round); !held.empty()) return held;
  }
  return "";
}

std::string RepeatWithFailures(const CaseContext &context) {
  constexpr int kRounds = 20;
  Rig rig(context, ViewSettings(200, 150));
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  struct Turn {
    const char *what;
    int32_t expected;
    std::function<void(host::HostSettings &)> setUp;
    int32_t maxSize = 64;
    bool offMainThread = false;
  };
  const Turn turns[] = {
      {"a capture", CAPTURE_OK, nullptr},
      {"no view", CAPTURE_NO_VIEW, [](host::HostSettings &s) { s.hasView = false; }},
      {"the third row read failing", CAPTURE_HOST_ERROR,
       [](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, 2)); }},
      {"no memory", CAPTURE_HOST_ERROR,
       [](host::HostSettings &s) { s.faults.Add(Fault::Every(HostCall::Allocate)); }},
      {"the pixel handler failing", CAPTURE_HOST_ERROR,
       [](host::HostSettings &s) { s.faults.Add(Fault::Every(HostCall::GetPixelHandler)); }},
      {"no image", CAPTURE_NO_IMAGE, [](host::HostSettings &s) { s.image = nullptr; }},
      {"a source too large", CAPTURE_BAD_SOURCE_SIZE,
       [](host::HostSettings &s) { s.image = std::make_shared<PatternImage>(8193, 10); }},
      {"maxSize 1281", CAPTURE_BAD_ARGUMENT, nullptr, 1281},
      {"off the main thread", CAPTURE_NOT_READY, nullptr, 64, true},
  };
  const host::HostSettings rest = rig.Host().Settings();
  int round = 0;
  for (int pass = 0; pass < kRounds; ++pass)
    for (const Turn &turn : turns) {
      host::HostSettings &settings = rig.Host().Settings();
      settings = rest;
      if (turn.setUp) turn.setUp(settings);
      FencedBuffer buffer(64 * 64 * 3);
      Call call{buffer.Data(), 64 * 64 * 3, turn.maxSize};
      call.offMainThread = turn.offMainThread;
      const Outcome outcome = Capture(rig, call);
      rig.Host().Settings() = rest;
      if (outcome.code != turn.expected)
        return "capture " + std::to_string(round + 1) + " (" + turn.what + ") returned " +
               CodeText(outcome.code) + ", where the rule gives " + CodeText(turn.expected);
      if (std::string held = Held(rig, round); !held.empty()) return held + " (" + turn.what + ")";
      ++round;
    }
  return "";
}

std::string RepeatReinitialised(const CaseContext &context) {
  constexpr int kCycles = 30;
  const Step cycle[] = {Init(), Start(), Cap(CAPTURE_OK), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)};
  constexpr size_t kCycleSteps = sizeof(cycle) / sizeof(cycle[0]);
  std::vector<Step> steps;
  for (int i = 0; i < kCycles; ++i) steps.insert(steps.end(), std::begin(cycle), std::end(cycle));
  size_t failedAt = SIZE_MAX; // stays so when the module does not even load
  const std::string wrong = RunSteps(context, steps, &failedAt);
  if (wrong.empty() || failedAt == SIZE_MAX) return wrong;
  return "in cycle " + std::to_string(std::min<size_t>(failedAt / kCycleSteps + 1, kCycles)) + " of " +
         std::to_string(kCycles) + ", " + wrong;
}

// ---------------------------------------------------------------------------------------

std::vector<Case> MakeCases() {
  std::vector<Case> cases;

  // exports/
  cases.push_back({"exports/names", "the library exports exactly " + Joined(ExpectedExports()) + ", by name",
                   CheckExportNames});
#ifdef _WIN32
  cases.push_back({"exports/library_name",
                   "the library's export directory records its name as " MIRELDA_MODULE_FILE_NAME_WINDOWS,
                   CheckLibraryName});
#endif
  cases.push_back({"exports/g_maxon_version",
                   "g_maxon's first field is the 64-bit number " + std::to_string(HOST_MODULE_INFO_VERSION),
                   CheckVersion});
  cases.push_back({"exports/identifier",
                   "g_maxon's module record carries the identifier " MIRELDA_VALIDATE_MODULE_ID,
                   CheckIdentifier});
  cases.push_back({"exports/frameworks",
                   "g_maxon's module record lists the frameworks " +
                       Joined(std::vector<std::string>{MIRELDA_VALIDATE_FRAMEWORKS}) + ", in that order",
                   CheckFrameworks});

  // lifecycle/
  const int32_t kOld = HOST_API_VERSION_MIN - 1;
  cases.push_back(Lifecycle(
      "initialise", "initialise (action 1) with the host's table, API 23100 and a module path answers 1",
      {Init(), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(Lifecycle("initialise_newer_host", "initialise with any newer API version answers 1",
                            {Init(C4D_MAIN_OK, INT32_MAX), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("refuse_old_host",
                "initialise with an API version below 23100 answers -3, and nothing is captured after it",
                {Init(C4D_MAIN_UNSUPPORTED_HOST, kOld), Start(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle(
      "refuse_without_path",
      "initialise without a module path (p3 null) answers -3, and nothing is captured after it",
      {Init(C4D_MAIN_UNSUPPORTED_HOST, HOST_API_VERSION_MIN, false), Start(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle("start", "start (action 2) answers 1, and captures succeed after it",
                            {Init(), Cap(CAPTURE_NOT_READY), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("end", "end (action 3) answers 1, and every capture after it returns -1",
                {Init(), Start(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle("query", "action 4 answers 5", {Act(C4D_ACTION_QUERY, C4D_MAIN_QUERY_ANSWER)}));
  cases.push_back(
      Lifecycle("message", "a message (action 6) answers 1, whatever its id, and changes nothing",
                {Act(C4D_ACTION_MESSAGE, C4D_MAIN_OK, 0), Cap(CAPTURE_NOT_READY), Init(), Start(),
                 Act(C4D_ACTION_MESSAGE, C4D_MAIN_OK, 1), Act(C4D_ACTION_MESSAGE, C4D_MAIN_OK, -1),
                 Act(C4D_ACTION_MESSAGE, C4D_MAIN_OK, intptr_t{0x7FFFFFFF} + 5), Cap(CAPTURE_OK)}));
  cases.push_back(Lifecycle(
      "unknown_actions", "any other action (0, 5, 7, negative, the extremes) answers -1 and changes nothing",
      {Act(0, -1), Act(5, -1), Act(7, -1), Act(-1, -1), Act(INT32_MIN, -1), Act(INT32_MAX, -1),
       Cap(CAPTURE_NOT_READY), Init(), Start(), Act(0, -1), Act(5, -1), Act(7, -1), Act(-1, -1),
       Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("nested", "initialise twice and end once: still started; a second end ends the module",
                {Init(), Init(), Start(), End(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(
      Lifecycle("nested_initialise_binds_nothing",
                "a nested initialise answers 1 and reads nothing of the host it is given, an old one too",
                {Init(), Start(), Init(C4D_MAIN_OK, kOld), Init(C4D_MAIN_OK, HOST_API_VERSION_MIN, false),
                 Cap(CAPTURE_OK), End(), End(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(
      Lifecycle("refused_initialise_counts",
                "a refused initialise still counts in the nesting: the host ends once for it before a new "
                "initialise binds its table",
                {Init(C4D_MAIN_UNSUPPORTED_HOST, kOld), Init(), Start(), Cap(CAPTURE_NOT_READY), End(),
                 Cap(CAPTURE_NOT_READY), End(), Init(), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("start_after_end", "a start after an end captures nothing (-1) until the next initialise",
                {Init(), Start(), End(), Start(), Cap(CAPTURE_NOT_READY), Init(), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(Lifecycle("start_without_initialise", "a start without an initialise captures nothing (-1)",
                            {Start(), Cap(CAPTURE_NOT_READY), Init(), Start(), Cap(CAPTURE_OK)}));

  // gate/
  auto code = [&](CodeCase c) { cases.push_back(FromCodeCase(std::move(c))); };
  const std::string untouched = ", sets outWidth and outHeight to 0 and leaves the buffer untouched";
  {
    CodeCase c{"gate/not_started", "before the host starts the module the capture returns -1" + untouched,
               CAPTURE_NOT_READY};
    c.state = State::NotStarted;
    code(c);
  }
  {
    CodeCase c{"gate/ended", "after the host ends the module the capture returns -1" + untouched,
               CAPTURE_NOT_READY};
    c.state = State::Ended;
    code(c);
  }
  {
    CodeCase c{
        "gate/not_started_before_arguments",
        "not started is told before the arguments are looked at: null pointers and maxSize 0 still give -1",
        CAPTURE_NOT_READY};
    c.state = State::NotStarted;
    c.nullBuffer = true;
    c.nullHeight = true;
    c.maxSize = 0;
    code(c);
  }
  {
    CodeCase c{"gate/off_main_thread", "off the host's main thread the capture returns -1" + untouched,
               CAPTURE_NOT_READY};
    c.offMainThread = true;
    code(c);
  }
  {
    CodeCase c{
        "gate/off_main_thread_before_arguments",
        "off the main thread is told before the arguments are looked at: a null buffer, maxSize 0 and a "
        "negative bufferSize still give -1",
        CAPTURE_NOT_READY};
    c.offMainThread = true;
    c.nullBuffer = true;
    c.maxSize = 0;
    c.bufferSize = -1;
    code(c);
  }

  // arguments/
  {
    CodeCase c{"arguments/null_buffer", "a null buffer gives -2, with outWidth and outHeight set to 0",
               CAPTURE_BAD_ARGUMENT};
    c.nullBuffer = true;
    code(c);
  }
  {
    CodeCase c{"arguments/null_out_width",
               "a null outWidth gives -2, with outHeight set to 0 and the buffer untouched",
               CAPTURE_BAD_ARGUMENT};
    c.nullWidth = true;
    code(c);
  }
  {
    CodeCase c{"arguments/null_out_height",
               "a null outHeight gives -2, with outWidth set to 0 and the buffer untouched",
               CAPTURE_BAD_ARGUMENT};
    c.nullHeight = true;
    code(c);
  }
  const struct {
    int32_t maxSize;
    const char *name;
    int32_t expected;
    int64_t width, height;
  } maxSizes[] = {
      {63, "max_size_63", CAPTURE_BAD_ARGUMENT, 0, 0},
      {64, "max_size_64", CAPTURE_OK, 64, 36},
      {1280, "max_size_1280", CAPTURE_OK, 1280, 720},
      {1281, "max_size_1281", CAPTURE_BAD_ARGUMENT, 0, 0},
      {0, "max_size_0", CAPTURE_BAD_ARGUMENT, 0, 0},
      {-1, "max_size_negative", CAPTURE_BAD_ARGUMENT, 0, 0},
      {INT32_MIN, "max_size_int32_min", CAPTURE_BAD_ARGUMENT, 0, 0},
      {INT32_MAX, "max_size_int32_max", CAPTURE_BAD_ARGUMENT, 0, 0},
  };
  for (const auto &m : maxSizes) {
    const bool ok = m.expected == CAPTURE_OK;
    code({"arguments/" + std::string(m.name),
          "maxSize " + std::to_string(m.maxSize) +
              (ok ? " is taken: 1920x1080 comes out at " + SizeText(m.width, m.height)
                  : " is outside 64 to 1280: -2" + untouched),
          m.expected, State::Launched, kViewWidth, kViewHeight, nullptr, m.maxSize});
  }
  const int32_t output = 640 * 360 * 3;
  code({"arguments/buffer_exact", "a bufferSize of exactly outWidth x outHeight x 3 bytes is enough",
        CAPTURE_OK, State::Launched, kViewWidth, kViewHeight, nullptr, 640, output});
  code({"arguments/buffer_one_short",
        "a bufferSize one byte short of outWidth x outHeight x 3 gives -6" + untouched, CAPTURE_BAD_TARGET,
        State::Launched, kViewWidth, kViewHeight, nullptr, 640, output - 1});
  code({"arguments/buffer_zero", "a bufferSize of 0 gives -6" + untouched, CAPTURE_BAD_TARGET,
        State::Launched, kViewWidth, kViewHeight, nullptr, 640, 0});
  code({"arguments/buffer_negative", "a negative bufferSize counts as too small: -6" + untouched,
        CAPTURE_BAD_TARGET, State::Launched, kViewWidth, kViewHeight, nullptr, 640, -1});
  code({"arguments/buffer_int32_min", "a bufferSize of INT32_MIN counts as too small: -6" + untouched,
        CAPTURE_BAD_TARGET, State::Launched, kViewWidth, kViewHeight, nullptr, 640, INT32_MIN});
  {
    CodeCase c{"arguments/checked_before_the_host",
               "the arguments are checked before the host is asked for anything: a null buffer with no "
               "document gives -2",
               CAPTURE_BAD_ARGUMENT};
    c.nullBuffer = true;
    c.setUp = [](host::HostSettings &s) { s.hasDocument = false; };
    code(c);
  }
  {
    CodeCase c{"arguments/max_size_checked_before_the_host", "maxSize 1281 with no document gives -2",
               CAPTURE_BAD_ARGUMENT};
    c.maxSize = 1281;
    c.setUp = [](host::HostSettings &s) { s.hasDocument = false; };
    code(c);
  }
  cases.push_back(
      {"arguments/output_sizes_zeroed_first",
       "outWidth and outHeight are set to 0 on every failure, also where an earlier success left its size "
       "in them",
       [](const CaseContext &context) -> std::string {
         Rig rig(context, ViewSettings());
         if (!rig.LoadError().empty()) return rig.LoadError();
         if (std::string failed = rig.Launch(); !failed.empty()) return failed;
         FencedBuffer buffer(640 * 640 * 3);
         int32_t width = kUnset, height = kUnset;
         auto capture = [&](uint8_t *into, int32_t maxSize) {
           return rig.Capture(into, static_cast<int32_t>(buffer.Size()), maxSize, &width, &height);
         };
         const struct {
           const char *what;
           uint8_t *buffer;
           int32_t maxSize;
           std::function<void(host::HostSettings &)> setUp;
         } failures[] = {
             {"maxSize 1281", buffer.Data(), 1281, nullptr},
             {"a null buffer", nullptr, 640, nullptr},
             {"no view", buffer.Data(), 640, [](host::HostSettings &s) { s.hasView = false; }},
             {"the first row read failing", buffer.Data(), 640,
              [](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, 0)); }},
         };
         const host::HostSettings rest = rig.Host().Settings();
         for (const auto &failure : failures) {
           if (int32_t answer = capture(buffer.Data(), 640); answer != CAPTURE_OK)
             return "a capture before " + std::string(failure.what) + " returned " + CodeText(answer);
           if (failure.setUp) failure.setUp(rig.Host().Settings());
           const int32_t answer = capture(failure.buffer, failure.maxSize);
           rig.Host().Settings() = rest;
           if (width != 0 || height != 0)
             return "after a success, a failure for " + std::string(failure.what) + " (" + CodeText(answer) +
                    ") left the sizes at " + SizeText(width, height);
         }
         return rig.LedgerProblems();
       }});

  // host/
  {
    CodeCase c{"host/no_document", "with no active document the capture returns -3" + untouched,
               CAPTURE_NO_VIEW};
    c.setUp = [](host::HostSettings &s) { s.hasDocument = false; };
    code(c);
  }
  {
    CodeCase c{"host/no_view", "with no active view the capture returns -3" + untouched, CAPTURE_NO_VIEW};
    c.setUp = [](host::HostSettings &s) { s.hasView = false; };
    code(c);
  }
  {
    CodeCase c{"host/no_image", "when the view delivers no image the capture returns -4" + untouched,
               CAPTURE_NO_IMAGE};
    c.setUp = [](host::HostSettings &s) { s.image = nullptr; };
    code(c);
  }
  const struct {
    const char *name;
    int64_t width, height;
    const char *why;
  } sources[] = {
      {"source_8192x4097", 8192, 4097, "over 33,554,432 pixels"},
      {"source_4097x8192", 4097, 8192, "over 33,554,432 pixels"},
      {"source_5793x5793", 5793, 5793, "over 33,554,432 pixels with both sides within 8192"},
      {"source_8193x1", 8193, 1, "a side over 8192"},
      {"source_1x8193", 1, 8193, "a side over 8192"},
      {"source_0x100", 0, 100, "a side under 1"},
      {"source_100x0", 100, 0, "a side under 1"},
      {"source_negative_width", -5, 100, "a side under 1"},
      {"source_4294967296_square", int64_t{1} << 32, int64_t{1} << 32, "sides whose product is 2^64"},
      {"source_int64_max", INT64_MAX, INT64_MAX, "sides of INT64_MAX"},
  };
  for (const auto &s : sources)
    code({"host/" + std::string(s.name),
          "a source of " + SizeText(s.width, s.height) + " (" + s.why +
              ") is refused: -5, outWidth and outHeight set to 0, the buffer untouched and the image given "
              "back",
          CAPTURE_BAD_SOURCE_SIZE, State::Launched, s.width, s.height});
  code({"host/output_height_zero", "a source of 8192x1 at maxSize 64 would come out at 64x0: -6" + untouched,
        CAPTURE_BAD_TARGET, State::Launched, 8192, 1, nullptr, 64});
  code({"host/output_width_zero", "a source of 1x8192 at maxSize 64 would come out at 0x64: -6" + untouched,
        CAPTURE_BAD_TARGET, State::Launched, 1, 8192, nullptr, 64});
  code({"host/view_checked_before_the_buffer", "no view with a buffer too small gives -3, not -6",
        CAPTURE_NO_VIEW, State::Launched, kViewWidth, kViewHeight,
        [](host::HostSettings &s) { s.hasView = false; }, 640, 1});
  code({"host/image_checked_before_the_buffer", "no image with a buffer too small gives -4, not -6",
        CAPTURE_NO_IMAGE, State::Launched, kViewWidth, kViewHeight,
        [](host::HostSettings &s) { s.image = nullptr; }, 640, 1});
  code({"host/source_checked_before_the_buffer",
        "a source of 8193x1 with a buffer too small gives -5, not -6", CAPTURE_BAD_SOURCE_SIZE,
        State::Launched, 8193, 1, nullptr, 640, 1});
  AddHostFaultCases(cases);

  AddPixelCases(cases);

  // repeat/
  cases.push_back(
      {"repeat/captures",
       "300 captures in a row, at five maxSizes, each right, and no host reference held and no rule of "
       "the host's broken after any of them",
       RepeatCaptures});
  cases.push_back(
      {"repeat/failures_between",
       "captures that fail in every way between ones that succeed: each its code, and nothing held after any",
       RepeatWithFailures});
  cases.push_back(
      {"repeat/reinitialised",
       "30 cycles of initialise, start, two captures and end: each capture right, and nothing held",
       RepeatReinitialised});
  return cases;
}

} // namespace

namespace {
// An answer's line: the mark, the case's secret, the verdict and its text.
constexpr char kAnswerMark[] = "#mirelda-validate-answer ";
std::string g_secret;

const char *const kAnswerWords[] = {"PASS", "FAIL", "CRASH", "ERROR"};
} // namespace

void SetCaseSecret(const std::string &secret) { g_secret = secret; }

std::string CaseAnswerRecord(const CaseAnswer &answer) {
  std::string line = kAnswerMark + g_secret + " " + kAnswerWords[answer.kind];
  if (answer.kind != CaseAnswer::Pass) {
    line += " ";
    for (char c : answer.text) line += c == '\n' || c == '\r' ? ' ' : c;
  }
  return line + "\n";
}

bool ParseCaseAnswer(const std::string &channel, const std::string &secret, CaseAnswer &answer) {
  const std::string head = kAnswerMark + secret + " ";
  if (secret.empty() || channel.size() <= head.size() || channel.compare(0, head.size(), head) != 0 ||
      channel.find('\n') != channel.size() - 1)
    return false;
  const std::string rest = channel.substr(head.size(), channel.size() - 1 - head.size());
  for (int kind = CaseAnswer::Pass; kind <= CaseAnswer::Error; ++kind) {
    const std::string word = kAnswerWords[kind];
    if (rest.compare(0, word.size(), word) != 0) continue;
    if (kind == CaseAnswer::Pass) {
      if (rest != word) return false;
      answer = {CaseAnswer::Pass, ""};
      return true;
    }
    if (rest.size() < word.size() + 2 || rest[word.size()] != ' ') return false;
    answer = {static_cast<CaseAnswer::Kind>(kind), rest.substr(word.size() + 1)};
    return true;
  }
  return false;
}

CaseAnswer RunCase(const Case &c, const CaseContext &context) {
  try {
    std::string failure = c.run(context);
    return {failure.empty() ? CaseAnswer::Pass : CaseAnswer::Fail, std::move(failure)};
  } catch (const ModuleThrew &thrown) {
    return {CaseAnswer::Crash, "the module let a C++ exception out of " + thrown.entry + ": " + thrown.what};
  } catch (...) {
    return {CaseAnswer::Error, "the validator's own exception: " + CurrentExceptionText()};
  }
}

const std::vector<Case> &ValidationCases() {
  static const std::vector<Case> cases = MakeCases();
  return cases;
}

} // namespace mirelda::validate

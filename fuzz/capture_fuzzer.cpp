// Drives the module's exported capture through the emulated host with everything the two
// parties outside the module decide: the picture's size (past the limits too), maxSize
// and bufferSize over their whole range, the module's state, one host fault, and the
// caller's pointers. Each run is checked against an independent, straightforward model:
// the code, both output sizes, every byte of the buffer, and an empty ledger.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulated_host.h"
#include "guarded_buffer.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "module_states.h"

#include "no_coverage.h"

namespace {

using namespace mirelda;

// Pixels from coordinates, computed a row at a time: any size costs no memory.
uint8_t Red(int64_t x, int64_t y) { return static_cast<uint8_t>(x * 7 + y * 3); }
uint8_t Green(int64_t x, int64_t y) { return static_cast<uint8_t>((x >> 8) ^ (y * 5)); }
uint8_t Blue(int64_t x, int64_t y) { return static_cast<uint8_t>((x ^ y) + (y >> 8)); }

class PatternImage final : public host::ViewportImage {
public:
  PatternImage(int64_t width, int64_t height) : width_(width), height_(height) {}
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  MIRELDA_NO_COVERAGE void NativeRow(int64_t y, int64_t x, int64_t count,
                                     host::NativePixel *out) const override {
    for (int64_t i = 0; i < count; ++i)
      out[i] = host::PackNative(Red(x + i, y), Green(x + i, y), Blue(x + i, y));
  }
  // Handed out as RGB8 directly: the widest pictures cost the fuzzer no conversion.
  MIRELDA_NO_COVERAGE bool Rgb8Row(int64_t y, int64_t x, int64_t count, uint8_t *out) const override {
    for (int64_t i = 0; i < count; ++i, out += 3) {
      out[0] = Red(x + i, y);
      out[1] = Green(x + i, y);
      out[2] = Blue(x + i, y);
    }
    return true;
  }

private:
  int64_t width_, height_;
};

// Reads the input front to back; past its end every value is 0.
class Input {
public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
    return value;
  }
  uint16_t Half() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }

private:
  const uint8_t *data_;
  size_t size_, at_ = 0;
};

// The module's state before the call, named by the input's first byte: below 160 the first
// of this list, otherwise the entry 1 + byte % 6. The last is a launched module called off
// the host's main thread. The inputs kept in corpus/ and regressions/ name their states by
// this list, which therefore stays as it is.
struct State {
  host::ModuleState module;
  bool offMainThread;
};
const State kStates[] = {
    {host::ModuleState::kLaunched, false}, {host::ModuleState::kNotStarted, false},
    {host::ModuleState::kEnded, false},    {host::ModuleState::kStartedOnly, false},
    {host::ModuleState::kOldHost, false},  {host::ModuleState::kNoModulePath, false},
    {host::ModuleState::kLaunched, true},
};
constexpr int kStateCount = sizeof(kStates) / sizeof(kStates[0]);

struct Run {
  int state = 0; // of kStates
  int64_t width = 0, height = 0;
  int32_t maxSize = 0, bufferSize = 0;
  bool nullBuffer = false, nullWidth = false, nullHeight = false;
  bool noDocument = false, noView = false, noImage = false;
  host::FaultPlan faults; // one fault at the most
};

constexpr int32_t kCallerRule = INT32_MIN;
constexpr int32_t kExact = INT32_MIN + 2;

// Sides near and past every limit, and a few that are merely large.
const int64_t kEdgeSides[] = {0,    1,    2,     63,        64,        65,        1279,
                              1280, 1281, 4095,  4096,      4097,      8191,      8192,
                              8193, -1,   -8192, INT32_MAX, INT64_MAX, INT64_MIN, int64_t{1} << 32,
                              3000, 5000};

int64_t Side(uint16_t selector) {
  if (selector < 0xF000) return 1 + selector % 96;
  return kEdgeSides[(selector - 0xF000) % (sizeof(kEdgeSides) / sizeof(kEdgeSides[0]))];
}

Run Decode(const uint8_t *data, size_t size) {
  Input in(data, size);
  Run run;
  const uint8_t state = in.Byte();
  run.state = state < 160 ? 0 : 1 + state % (kStateCount - 1);
  run.width = Side(in.Half());
  run.height = Side(in.Half());
  const uint8_t sizeKind = in.Byte();
  const uint32_t sizeWord = in.Word();
  run.maxSize = sizeKind < 200 ? static_cast<int32_t>(64 + sizeWord % 1217) : static_cast<int32_t>(sizeWord);
  const uint8_t bufferKind = in.Byte();
  const uint32_t bufferWord = in.Word();
  const uint8_t pointers = in.Byte();
  if (pointers >= 240) {
    run.nullBuffer = pointers & 1;
    run.nullWidth = pointers & 2;
    run.nullHeight = pointers & 4;
  }
  const uint8_t fault = in.Byte();
  const uint8_t faultArgument = in.Byte();
  switch (fault % 16) {
  case 0: run.noDocument = true; break;
  case 1: run.noView = true; break;
  case 2: run.noImage = true; break;
  case 3: run.faults.Add(host::Fault::ShortLine(1 + faultArgument % 4)); break;
  case 4: run.faults.Add(host::Fault::ShortLine(int64_t{1} << (faultArgument % 62))); break;
  case 5:
  case 6: run.faults.Add(host::Fault::NthOfAll(faultArgument, fault % 16 == 6)); break;
  // A fault named by its call: every one of them, or only the k-th (a row read counted
  // within its reader; of the others, a capture makes one each).
  case 7:
    run.faults.Add(host::Fault::Every(static_cast<host::HostCall>(faultArgument % host::kHostCallCount)));
    break;
  case 8:
    run.faults.Add(host::Fault::Nth(static_cast<host::HostCall>(faultArgument % host::kHostCallCount),
                                    faultArgument / host::kHostCallCount));
    break;
  default: break; // most runs: no fault
  }
  // By the caller's rule (kCallerRule), or the exact size give or take one (kExact - 1 to
  // kExact + 1), both resolved once the output size is known; or any value at all.
  if (bufferKind < 128)
    run.bufferSize = kCallerRule;
  else if (bufferKind < 192)
    run.bufferSize = kExact - 1 + static_cast<int32_t>(bufferWord % 3);
  else
    run.bufferSize = static_cast<int32_t>(bufferWord);
  return run;
}

// What the module must do, worked out the plain way.
struct Expected {
  int32_t code = 0;
  int64_t width = 0, height = 0; // output size, when the checks got that far
  int64_t rowsWritten = 0;
};

Expected Model(const Run &run) {
  Expected e;
  const State &state = kStates[run.state];
  if (state.module != host::ModuleState::kLaunched || state.offMainThread) return {CAPTURE_NOT_READY};
  // A capture makes each fallible call once, in the order they are named in, but for the
  // row reads, which come last, one per output row: a call's place among them follows.
  using host::HostCall;
  auto fails = [&](HostCall call, int64_t row = 0) {
    return run.faults.Failing(call, static_cast<int64_t>(call) + row, row) != nullptr;
  };
  if (fails(HostCall::IsMainThread)) return {CAPTURE_NOT_READY};
  if (run.nullBuffer || run.nullWidth || run.nullHeight) return {CAPTURE_BAD_ARGUMENT};
  if (run.maxSize < 64 || run.maxSize > 1280) return {CAPTURE_BAD_ARGUMENT};
  if (fails(HostCall::GetActiveDocument) || run.noDocument || fails(HostCall::GetActiveView) || run.noView)
    return {CAPTURE_NO_VIEW};
  if (fails(HostCall::GetViewportImage) || run.noImage) return {CAPTURE_NO_IMAGE};
  const int64_t w = fails(HostCall::GetWidth) ? 0 : run.width,
                h = fails(HostCall::GetHeight) ? 0 : run.height;
  if (w < 1 || h < 1 || w > 8192 || h > 8192 || w * h > 33554432) return {CAPTURE_BAD_SOURCE_SIZE};
  const int64_t longer = w > h ? w : h;
  e.width = longer > run.maxSize ? run.maxSize * w / longer : w;
  e.height = longer > run.maxSize ? run.maxSize * h / longer : h;
  if (e.width < 1 || e.height < 1 || int64_t{run.bufferSize} < e.width * e.height * 3) {
    e.code = CAPTURE_BAD_TARGET;
    return e;
  }
  if (fails(HostCall::Resolve) || fails(HostCall::GetPixelHandler) || fails(HostCall::GetBytesPerLine) ||
      fails(HostCall::Allocate)) {
    e.code = CAPTURE_HOST_ERROR;
    return e;
  }
  for (int64_t i = 0; i < e.height; ++i)
    if (fails(HostCall::ReadRow, i)) {
      e.code = CAPTURE_HOST_ERROR;
      e.rowsWritten = i;
      return e;
    }
  e.code = CAPTURE_OK;
  e.rowsWritten = e.height;
  return e;
}

// The first byte of the buffer that is not what the model says, or -1: the rows written
// hold the picture scaled the plain way, and every other byte its sentinel.
MIRELDA_NO_COVERAGE int64_t FirstWrongByte(const Run &run, const Expected &expected, const uint8_t *bytes,
                                           size_t size) {
  const int64_t tw = expected.width, th = expected.height;
  std::vector<int64_t> sourceColumn(static_cast<size_t>(tw));
  for (int64_t j = 0; j < tw; ++j) sourceColumn[static_cast<size_t>(j)] = j * run.width / tw;
  for (int64_t i = 0; i < expected.rowsWritten; ++i) {
    const int64_t sy = i * run.height / th;
    for (int64_t j = 0; j < tw; ++j) {
      const int64_t sx = sourceColumn[static_cast<size_t>(j)];
      const uint8_t *pixel = bytes + 3 * (i * tw + j);
      if (pixel[0] != Red(sx, sy) || pixel[1] != Green(sx, sy) || pixel[2] != Blue(sx, sy))
        return 3 * (i * tw + j);
    }
  }
  for (size_t k = static_cast<size_t>(expected.rowsWritten * tw * 3); k < size; ++k)
    if (bytes[k] != 0xA5) return static_cast<int64_t>(k);
  return -1;
}

[[noreturn]] void Fail(const std::string &what, const Run &run) {
  std::string fault = "none";
  for (const host::Fault &f : run.faults.Faults())
    fault = (f.anyCall ? "call" : host::HostCallName(f.call)) + std::string(" ") + std::to_string(f.at) +
            (f.onward ? " on" : "") +
            (f.call == host::HostCall::GetBytesPerLine ? " short by " + std::to_string(f.shortBy) : "");
  std::fprintf(stderr, "capture fuzzer: %s (state %d, %lldx%lld, maxSize %d, bufferSize %d, fault %s)\n",
               what.c_str(), run.state, static_cast<long long>(run.width), static_cast<long long>(run.height),
               run.maxSize, run.bufferSize, fault.c_str());
  std::abort();
}

struct Harness {
  host::EmulatedHost host;
  std::unique_ptr<host::LoadedModule> module;
  Harness() {
    std::string error;
    module = host::LoadedModule::Load(host, host::DefaultModulePath(), error);
    if (!module) {
      std::fprintf(stderr, "capture fuzzer: %s\n", error.c_str());
      std::abort();
    }
  }
};

Harness &TheHarness() {
  static Harness harness;
  return harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Harness &harness = TheHarness();
  host::EmulatedHost &host = harness.host;
  host::LoadedModule &module = *harness.module;
  Run run = Decode(data, size);

  // The buffer size by the caller's rule, or an exact size and its neighbours, or any.
  const Expected sizing = [&] {
    Run probe = run;
    probe.bufferSize = INT32_MAX;
    probe.faults = {};
    return Model(probe);
  }();
  if (run.bufferSize == kCallerRule) {
    const int32_t clamped = run.maxSize < 64 ? 64 : run.maxSize > 1280 ? 1280 : run.maxSize;
    run.bufferSize = clamped * clamped * 3;
  } else if (run.bufferSize >= kExact - 1 && run.bufferSize <= kExact + 1) {
    run.bufferSize = static_cast<int32_t>(sizing.width * sizing.height * 3) + (run.bufferSize - kExact);
  }

  host::HostSettings settings;
  settings.hasDocument = !run.noDocument;
  settings.hasView = !run.noView;
  if (!run.noImage) settings.image = std::make_shared<PatternImage>(run.width, run.height);
  settings.faults = run.faults;
  settings.recordCalls = false;
  host.Settings() = settings;
  host.ResetRun();

  // Into the state the input asks for.
  const State &state = kStates[run.state];
  if (std::string wrong = host::EnterState(module, state.module); !wrong.empty()) Fail(wrong, run);

  // Only what the model says may be written is allocated, right before a guard page.
  const Expected expected = Model(run);
  const int64_t written = expected.width * expected.height * 3;
  const int64_t room = run.bufferSize < 0 ? 0 : run.bufferSize;
  const size_t allocated = static_cast<size_t>(room < written + 64 ? room : written + 64);
  host::GuardedBuffer buffer(allocated, 0xA5);
  int32_t outWidth = -1, outHeight = -1;
  int32_t code = 0;
  auto call = [&] {
    code = module.Capture()(run.nullBuffer ? nullptr : buffer.Data(), run.bufferSize, run.maxSize,
                            run.nullWidth ? nullptr : &outWidth, run.nullHeight ? nullptr : &outHeight);
  };
  if (state.offMainThread) {
    std::thread caller(call);
    caller.join();
  } else {
    call();
  }

  // Back to rest for the next run: every initialise ended, and the started flag cleared.
  while (module.OpenInitialises() > 0) module.End();
  module.InitializeAs(HOST_API_VERSION_MIN, true);
  module.End();
  host.SetModuleMayCall(false);

  if (code != expected.code)
    Fail("code " + std::to_string(code) + ", the model says " + std::to_string(expected.code), run);
  const int32_t wantWidth = code == CAPTURE_OK ? static_cast<int32_t>(expected.width) : 0;
  const int32_t wantHeight = code == CAPTURE_OK ? static_cast<int32_t>(expected.height) : 0;
  if ((!run.nullWidth && outWidth != wantWidth) || (!run.nullHeight && outHeight != wantHeight))
    Fail("output size " + std::to_string(outWidth) + "x" + std::to_string(outHeight), run);
  if (const int64_t at = FirstWrongByte(run, expected, buffer.Data(), allocated); at >= 0)
    Fail("byte " + std::to_string(at) + " of the buffer differs from the model", run);
  if (!host.GetLedger().Clean()) Fail("ledger: " + host.GetLedger().Problems().front(), run);
  return 0;
}

// The exported capture's checks, their order and its result codes, driven through the
// loaded module the way a caller inside the host uses it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <thread>

#include "guarded_buffer.h"
#include "module_states.h"
#include "session.h"

namespace mirelda::test {
namespace {

// Buffers are filled with this byte before a capture, so a byte that no longer holds it shows the
// module wrote there.
constexpr uint8_t kSentinel = 0xA5;
// The marker takes INT32_MIN out of the values a case can pass as a buffer size, which is why the
// lowest size in the table is INT32_MIN + 1.
constexpr int32_t kEnough = INT32_MIN; // stands for "maxSize * maxSize * 3 bytes"

using host::ModuleState;

// Rows of the table fill these fields by position, so reordering or inserting a field shifts the
// meaning of existing rows. A failing case leaves width and height at 0, and that is checked too:
// a failed capture must set both outputs to 0.
struct Case {
  const char *name;
  int32_t expected;
  int32_t maxSize = 640;
  int32_t bufferSize = kEnough;
  std::function<void(host::HostSettings &)> setUp = nullptr;
  ModuleState state = ModuleState::kLaunched;
  bool nullBuffer = false, nullWidth = false, nullHeight = false;
  int32_t width = 0, height = 0; // expected output size on success
};

void Source(host::HostSettings &s, int64_t w, int64_t h) { s.image = SizedImage(w, h); }
// The sizes are captured by value because the returned function is kept in the table and runs long
// after this call has ended.
auto Sized(int64_t w, int64_t h) {
  return [w, h](host::HostSettings &s) { Source(s, w, h); };
}

// Rows without a setUp use the 1920x1080 picture the test sets, so maxSize 640 gives 1080 * 640 /
// 1920 = 360 rows. The source-size rows pin two limits: a side of at most 8192, and an area of at
// most 8192 * 4096, which 8192x4097 exceeds with both sides in range. An 8192x1 source at maxSize
// 64 scales to a height of 64 / 8192, which comes to 0 and is refused as a target.
const Case kCases[] = {
    {"launched", CAPTURE_OK, 640, kEnough, nullptr, ModuleState::kLaunched, false, false, false, 640, 360},
    // The gate comes first: invalid arguments do not change a -1.
    {"not started", CAPTURE_NOT_READY, 640, kEnough, nullptr, ModuleState::kNotStarted},
    {"ended", CAPTURE_NOT_READY, 640, kEnough, nullptr, ModuleState::kEnded},
    {"not started, bad arguments", CAPTURE_NOT_READY, 1, -1, nullptr, ModuleState::kNotStarted, true, true},
    {"started without initialise", CAPTURE_NOT_READY, 640, kEnough, nullptr, ModuleState::kStartedOnly},
    {"host too old", CAPTURE_NOT_READY, 640, kEnough, nullptr, ModuleState::kOldHost},
    {"no module path", CAPTURE_NOT_READY, 640, kEnough, nullptr, ModuleState::kNoModulePath},

    {"null buffer", CAPTURE_BAD_ARGUMENT, 640, kEnough, nullptr, ModuleState::kLaunched, true},
    {"null outWidth", CAPTURE_BAD_ARGUMENT, 640, kEnough, nullptr, ModuleState::kLaunched, false, true},
    {"null outHeight", CAPTURE_BAD_ARGUMENT, 640, kEnough, nullptr, ModuleState::kLaunched, false, false,
     true},
    {"maxSize 63", CAPTURE_BAD_ARGUMENT, 63},
    {"maxSize 1281", CAPTURE_BAD_ARGUMENT, 1281},
    {"maxSize 0", CAPTURE_BAD_ARGUMENT, 0},
    {"maxSize -1", CAPTURE_BAD_ARGUMENT, -1},
    {"maxSize INT32_MIN", CAPTURE_BAD_ARGUMENT, INT32_MIN},
    {"maxSize INT32_MAX", CAPTURE_BAD_ARGUMENT, INT32_MAX},
    {"maxSize 64", CAPTURE_OK, 64, kEnough, nullptr, ModuleState::kLaunched, false, false, false, 64, 36},
    {"maxSize 1280", CAPTURE_OK, 1280, kEnough, nullptr, ModuleState::kLaunched, false, false, false, 1280,
     720},
    // Bad arguments are found before the host is asked for anything.
    {"null buffer, no document", CAPTURE_BAD_ARGUMENT, 640, kEnough,
     [](host::HostSettings &s) { s.hasDocument = false; }, ModuleState::kLaunched, true},

    {"no document", CAPTURE_NO_VIEW, 640, kEnough, [](host::HostSettings &s) { s.hasDocument = false; }},
    {"no view", CAPTURE_NO_VIEW, 640, kEnough, [](host::HostSettings &s) { s.hasView = false; }},
    {"no image", CAPTURE_NO_IMAGE, 640, kEnough, [](host::HostSettings &s) { s.image = nullptr; }},

    {"8192x4096", CAPTURE_OK, 1280, kEnough, Sized(8192, 4096), ModuleState::kLaunched, false, false, false,
     1280, 640},
    {"8192x4097", CAPTURE_BAD_SOURCE_SIZE, 1280, kEnough, Sized(8192, 4097)},
    {"4097x8192", CAPTURE_BAD_SOURCE_SIZE, 1280, kEnough, Sized(4097, 8192)},
    {"8193x1", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(8193, 1)},
    {"1x8193", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(1, 8193)},
    {"width 0", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(0, 100)},
    {"height 0", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(100, 0)},
    {"negative width", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(-5, 100)},
    {"huge sides", CAPTURE_BAD_SOURCE_SIZE, 640, kEnough, Sized(INT64_MAX, INT64_MAX)},
    {"1x1", CAPTURE_OK, 64, kEnough, Sized(1, 1), ModuleState::kLaunched, false, false, false, 1, 1},

    {"buffer exact", CAPTURE_OK, 640, 640 * 360 * 3, nullptr, ModuleState::kLaunched, false, false, false,
     640, 360},
    {"buffer one short", CAPTURE_BAD_TARGET, 640, 640 * 360 * 3 - 1},
    {"buffer 0", CAPTURE_BAD_TARGET, 640, 0},
    {"buffer negative", CAPTURE_BAD_TARGET, 640, -1},
    {"buffer INT32_MIN", CAPTURE_BAD_TARGET, 640, INT32_MIN + 1},
    {"output height 0", CAPTURE_BAD_TARGET, 64, kEnough, Sized(8192, 1)},
    {"output width 0", CAPTURE_BAD_TARGET, 64, kEnough, Sized(1, 8192)},

    {"format unresolved", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::Every(host::HostCall::Resolve)); }},
    {"pixel handler fails", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::Every(host::HostCall::GetPixelHandler)); }},
    {"allocation fails", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::Every(host::HostCall::Allocate)); }},
    {"first row fails", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::Nth(host::HostCall::ReadRow, 0)); }},
    {"line one byte short", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::ShortLine(1)); }},
    {"line negative", CAPTURE_HOST_ERROR, 640, kEnough,
     [](host::HostSettings &s) { s.faults.Add(host::Fault::ShortLine(1 << 30)); }},
};

TEST(Capture, ChecksInOrderAndReportsEachCode) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    host::HostSettings settings;
    settings.image = SizedImage(1920, 1080);
    // Runs after the default picture is set, so a case can replace or remove it, and before the
    // session is built from these settings.
    if (c.setUp) c.setUp(settings);
    Session session(settings);
    ASSERT_TRUE(session.Loaded());
    ASSERT_EQ(host::EnterState(session.Module(), c.state), "");
    // Counted after the state is entered, so calls made while starting or ending the module are
    // not charged to the capture.
    const int64_t callsBefore = session.Host().CallCount();

    // A maxSize outside 64 to 1280 is clamped for sizing only; the capture still receives the
    // original. Without this, INT32_MAX would overflow the byte count and -1 would give a
    // meaningless one. At the top, 1280 * 1280 * 3 = 4915200 fits an int32_t.
    const int32_t held = c.maxSize < 64 ? 64 : c.maxSize > 1280 ? 1280 : c.maxSize;
    const int32_t bufferSize =
        c.bufferSize == kEnough ? static_cast<int32_t>(MIRELDA_CAPTURE_BUFFER_BYTES(held)) : c.bufferSize;
    // A negative size allocates nothing, since casting it to size_t would ask for a huge block.
    // The negative number itself still goes to the capture.
    host::GuardedBuffer buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0, kSentinel);
    // Starting at -1 tells an output the capture set to 0 from one it never touched.
    int32_t width = -1, height = -1;
    const int32_t code =
        session.Module().Capture()(c.nullBuffer ? nullptr : buffer.Data(), bufferSize, c.maxSize,
                                   c.nullWidth ? nullptr : &width, c.nullHeight ? nullptr : &height);

    EXPECT_EQ(code, c.expected);
    // When the pointer was null the local stays -1. The other output must still be set to 0, even
    // though the call was refused for its sibling.
    EXPECT_EQ(width, c.nullWidth ? -1 : c.width);
    EXPECT_EQ(height, c.nullHeight ? -1 : c.height);
    EXPECT_EQ(LedgerReport(session.Host()), "");
    // A host error is left out because it can strike midway, after earlier rows have been written;
    // RowFailureKeepsTheRowsBeforeIt checks that case.
    if (code != CAPTURE_OK && code != CAPTURE_HOST_ERROR) {
      bool untouched = true;
      for (size_t i = 0; i < buffer.Size(); ++i) untouched = untouched && buffer.Data()[i] == kSentinel;
      EXPECT_TRUE(untouched) << "the buffer was written on a failure that must leave it alone";
    }
    if (code == CAPTURE_NOT_READY) {
      EXPECT_EQ(session.Host().CallCount(), callsBefore) << "a module that is not ready called the host";
    }
  }
}

TEST(Capture, OffTheMainThreadIsNotReadyWhateverTheArguments) {
  host::HostSettings settings;
  settings.image = SizedImage(320, 240);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  host::GuardedBuffer buffer(320 * 240 * 3, kSentinel);

  CaptureCall good{}, bad{};
  std::thread caller([&] {
    good = session.Capture(buffer.Data(), 320 * 240 * 3, 640);
    int32_t width = -1;
    // Every argument but outWidth is bad here, yet the answer must be not ready: the thread check
    // comes before the argument checks, and outWidth is still set to 0.
    bad.code = session.Module().Capture()(nullptr, -1, 0, &width, nullptr);
    bad.width = width;
  });
  // The join must come before the checks below, as it is what makes the results written on the
  // other thread visible here without a lock.
  caller.join();

  EXPECT_EQ(good.code, CAPTURE_NOT_READY);
  EXPECT_EQ(good.width, 0);
  EXPECT_EQ(good.height, 0);
  EXPECT_EQ(bad.code, CAPTURE_NOT_READY);
  EXPECT_EQ(bad.width, 0);
  for (size_t i = 0; i < buffer.Size(); ++i) ASSERT_EQ(buffer.Data()[i], kSentinel);
  EXPECT_EQ(LedgerReport(session.Host()), "");

  // The same module answers on the main thread.
  EXPECT_EQ(session.Capture(buffer.Data(), 320 * 240 * 3, 640).code, CAPTURE_OK);
}

TEST(Capture, RowFailureKeepsTheRowsBeforeIt) {
  const auto image = RandomImage(300, 200, 7);
  // Row 0 fails before anything is written, and 199 is the last row of the 200.
  for (int64_t failing : {0, 1, 2, 199}) {
    SCOPED_TRACE(failing);
    host::HostSettings settings;
    settings.image = image;
    settings.faults.Add(host::Fault::Nth(host::HostCall::ReadRow, failing));
    Session session(settings);
    ASSERT_TRUE(session.Loaded());
    session.Launch();
    const size_t bytes = 300 * 200 * 3;
    host::GuardedBuffer buffer(bytes, kSentinel);

    // The picture is smaller than maxSize and is not enlarged, so each output row matches one
    // source row and the buffer is filled exactly.
    const CaptureCall call = session.Capture(buffer.Data(), static_cast<int32_t>(bytes), 640);

    EXPECT_EQ(call.code, CAPTURE_HOST_ERROR);
    EXPECT_EQ(call.width, 0);
    EXPECT_EQ(call.height, 0);
    const std::vector<uint8_t> expected = ReferenceScale(*image, 300, 200);
    // Rows are 300 * 3 = 900 bytes without padding, so a failure at row 2 leaves 1800 bytes of
    // picture and sentinels from there on.
    const size_t written = static_cast<size_t>(failing) * 300 * 3;
    EXPECT_EQ(std::memcmp(buffer.Data(), expected.data(), written), 0);
    bool restUntouched = true;
    for (size_t i = written; i < bytes; ++i) restUntouched = restUntouched && buffer.Data()[i] == kSentinel;
    EXPECT_TRUE(restUntouched);
    EXPECT_EQ(LedgerReport(session.Host()), "");
  }
}

TEST(Capture, RepeatedCapturesHoldNothing) {
  host::HostSettings settings;
  settings.image = RandomImage(97, 61, 3);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  // Sized for the unscaled picture, more than the capture at maxSize 64 fills. Both start zeroed,
  // so comparing whole vectors also compares the unused tails.
  std::vector<uint8_t> first(97 * 61 * 3), second(97 * 61 * 3);
  EXPECT_EQ(session.Capture(first.data(), 97 * 61 * 3, 64).code, CAPTURE_OK);
  EXPECT_EQ(session.Capture(second.data(), 97 * 61 * 3, 64).code, CAPTURE_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(LedgerReport(session.Host()), "");
  // Proves the ledger did record objects handed out, since an empty report would mean nothing if
  // none had been.
  EXPECT_GT(session.Host().GetLedger().HandedOutTotal(), 0);
}

} // namespace
} // namespace mirelda::test

// Every host call that can fail, failed in turn: the capture must give the code of the step
// that failed, write only the rows read before it, zero the output sizes and give back all
// it took, in the reverse order of taking.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "session.h"

namespace mirelda::test {
namespace {

constexpr uint8_t kSentinel = 0x3C;

int32_t ExpectedCode(const std::string &call) {
  static const std::map<std::string, int32_t> codes = {
      {"IsMainThread", CAPTURE_NOT_READY},      {"GetActiveDocument", CAPTURE_NO_VIEW},
      {"GetActiveView", CAPTURE_NO_VIEW},       {"GetViewportImage", CAPTURE_NO_IMAGE},
      {"GetWidth", CAPTURE_BAD_SOURCE_SIZE},    {"GetHeight", CAPTURE_BAD_SOURCE_SIZE},
      {"Resolve", CAPTURE_HOST_ERROR},          {"GetPixelHandler", CAPTURE_HOST_ERROR},
      {"GetBytesPerLine", CAPTURE_HOST_ERROR},  {"Allocate", CAPTURE_HOST_ERROR},
      {"ReadRow", CAPTURE_HOST_ERROR},
  };
  auto found = codes.find(call);
  return found == codes.end() ? INT32_MIN : found->second;
}

// What the capture holds once each of these calls has succeeded, and what giving it back
// takes, in order. All of it goes back in the reverse order of taking.
struct Taken {
  const char *call;
  std::vector<std::string> releases;
};
const Taken kTaken[] = {
    {"GetViewportImage", {host::HeldKindName(host::HeldKind::Image)}},
    {"Resolve", {host::HeldKindName(host::HeldKind::PixelFormat)}},
    {"GetPixelHandler",
     {host::kReaderReleaseCall, host::HeldKindName(host::HeldKind::ColorProfile),
      host::HeldKindName(host::HeldKind::ReadCallable), host::HeldKindName(host::HeldKind::ReleaseCallable)}},
    {"Allocate", {host::HeldKindName(host::HeldKind::Memory)}},
};

// The releases of a capture whose fallible calls before `failed` succeeded (all of them
// when `failed` is past the end).
std::vector<std::string> ExpectedReleases(const std::vector<const char *> &calls, size_t failed) {
  std::vector<std::string> releases;
  for (const Taken &taken : kTaken)
    for (size_t k = 0; k < failed && k < calls.size(); ++k)
      if (std::string(calls[k]) == taken.call)
        releases.insert(releases.begin(), taken.releases.begin(), taken.releases.end());
  return releases;
}

struct Outcome {
  int32_t code;
  CaptureCall call;
  std::vector<const char *> fallible;
  std::vector<std::string> releases;
  std::string ledger;
  size_t rowsWritten; // whole output rows equal to the reference, from the first
  bool restUntouched;
};

constexpr int64_t kWidth = 200, kHeight = 150;
constexpr int32_t kMaxSize = 64; // 64 x 48 out of 200 x 150

Outcome CaptureWith(const std::shared_ptr<host::ViewportImage> &image, int64_t failCall, bool fromThenOn) {
  host::HostSettings settings;
  settings.image = image;
  settings.faults.failCall = failCall;
  settings.faults.failFromThenOn = fromThenOn;
  Session session(settings);
  EXPECT_TRUE(session.Loaded());
  session.Launch();
  const int32_t bytes = 64 * 48 * 3;
  host::GuardedBuffer buffer(bytes, kSentinel);
  Outcome outcome{};
  outcome.call = session.Capture(buffer.Data(), bytes, kMaxSize);
  outcome.code = outcome.call.code;
  outcome.fallible = session.Host().FallibleCalls();
  const std::vector<const char *> &releases = session.Host().GetLedger().Releases();
  outcome.releases.assign(releases.begin(), releases.end());
  outcome.ledger = LedgerReport(session.Host());
  const std::vector<uint8_t> expected = ReferenceScale(*image, 64, 48);
  while (outcome.rowsWritten < 48 &&
         std::memcmp(buffer.Data() + outcome.rowsWritten * 192, expected.data() + outcome.rowsWritten * 192, 192) == 0)
    ++outcome.rowsWritten;
  outcome.restUntouched = true;
  for (size_t i = outcome.rowsWritten * 192; i < static_cast<size_t>(bytes); ++i)
    outcome.restUntouched = outcome.restUntouched && buffer.Data()[i] == kSentinel;
  return outcome;
}

TEST(HostFaults, EachFallibleCallFailedInTurn) {
  const auto image = RandomImage(kWidth, kHeight, 99);
  const Outcome clean = CaptureWith(image, -1, false);
  ASSERT_EQ(clean.code, CAPTURE_OK);
  ASSERT_EQ(clean.ledger, "");
  // Main thread, document, view, image, two sizes, format, handler, line size, line
  // memory and one read per output row.
  ASSERT_EQ(clean.fallible.size(), 10u + 48u);
  EXPECT_EQ(clean.releases, ExpectedReleases(clean.fallible, clean.fallible.size()));

  for (bool fromThenOn : {false, true})
    for (size_t k = 0; k < clean.fallible.size(); ++k) {
      const std::string call = clean.fallible[k];
      SCOPED_TRACE(call + " (call " + std::to_string(k) + (fromThenOn ? ", and every later one)" : ")"));
      const Outcome failed = CaptureWith(image, static_cast<int64_t>(k), fromThenOn);
      EXPECT_EQ(failed.code, ExpectedCode(call));
      EXPECT_EQ(failed.call.width, 0);
      EXPECT_EQ(failed.call.height, 0);
      EXPECT_EQ(failed.ledger, "");
      EXPECT_EQ(failed.releases, ExpectedReleases(clean.fallible, k));
      // Rows are written only by reads that succeeded: all the reads before this call.
      const size_t readsBefore = k >= 10 ? k - 10 : 0;
      EXPECT_EQ(failed.rowsWritten, readsBefore);
      EXPECT_TRUE(failed.restUntouched);
      // Nothing fallible is asked after a failure, but for the height, which is read
      // together with the width before either is looked at.
      EXPECT_EQ(failed.fallible.size(), k + (call == "GetWidth" ? 2 : 1));
    }
}

} // namespace
} // namespace mirelda::test

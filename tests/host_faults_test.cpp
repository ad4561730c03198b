// Every host call that can fail, failed in turn: the capture must give the code of the step
// that failed, write only the rows read before it, zero the output sizes and give back all
// it took, in the reverse order of taking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "guarded_buffer.h"
#include "session.h"

namespace mirelda::test {
namespace {

constexpr uint8_t kSentinel = 0x3C;

using host::HostCall;

// What the capture holds once each of these calls has succeeded, and what giving it back
// takes, in order. All of it goes back in the reverse order of taking.
struct Taken {
  HostCall call;
  std::vector<std::string> releases;
};
const Taken kTaken[] = {
    {HostCall::GetViewportImage, {host::HeldKindName(host::HeldKind::Image)}},
    {HostCall::Resolve, {host::HeldKindName(host::HeldKind::PixelFormat)}},
    {HostCall::GetPixelHandler,
     {host::kReaderReleaseCall, host::HeldKindName(host::HeldKind::ColorProfile),
      host::HeldKindName(host::HeldKind::ReadCallable), host::HeldKindName(host::HeldKind::ReleaseCallable)}},
    {HostCall::Allocate, {host::HeldKindName(host::HeldKind::Memory)}},
};

// The releases of a capture whose fallible calls before `failed` succeeded (all of them
// when `failed` is past the end).
std::vector<std::string> ExpectedReleases(const std::vector<HostCall> &calls, size_t failed) {
  std::vector<std::string> releases;
  for (const Taken &taken : kTaken)
    for (size_t k = 0; k < failed && k < calls.size(); ++k)
      if (calls[k] == taken.call)
        releases.insert(releases.begin(), taken.releases.begin(), taken.releases.end());
  return releases;
}

struct Outcome {
  int32_t code;
  CaptureCall call;
  std::vector<HostCall> fallible;
  std::vector<std::string> releases;
  std::string ledger;
  size_t rowsWritten; // whole output rows equal to the reference, from the first
  bool restUntouched;
};

constexpr int64_t kWidth = 200, kHeight = 150;
constexpr size_t kFirstRead = static_cast<size_t>(HostCall::ReadRow);
constexpr int32_t kMaxSize = 64; // 64 x 48 out of 200 x 150

Outcome CaptureWith(const std::shared_ptr<host::ViewportImage> &image, const host::FaultPlan &faults) {
  host::HostSettings settings;
  settings.image = image;
  settings.faults = faults;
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
  while (outcome.rowsWritten < 48 && std::memcmp(buffer.Data() + outcome.rowsWritten * 192,
                                                 expected.data() + outcome.rowsWritten * 192, 192) == 0)
    ++outcome.rowsWritten;
  outcome.restUntouched = true;
  for (size_t i = outcome.rowsWritten * 192; i < static_cast<size_t>(bytes); ++i)
    outcome.restUntouched = outcome.restUntouched && buffer.Data()[i] == kSentinel;
  return outcome;
}

TEST(HostFaults, EachFallibleCallFailedInTurn) {
  const auto image = RandomImage(kWidth, kHeight, 99);
  const Outcome clean = CaptureWith(image, {});
  ASSERT_EQ(clean.code, CAPTURE_OK);
  ASSERT_EQ(clean.ledger, "");
  // Main thread, document, view, image, two sizes, format, handler, line size, line
  // memory and one read per output row.
  ASSERT_EQ(clean.fallible.size(), 10u + 48u);
  // That is each call once, in the order they are named in, and the rows' reads last.
  std::vector<HostCall> named;
  for (int call = 0; call < host::kHostCallCount; ++call) named.push_back(static_cast<HostCall>(call));
  named.insert(named.end(), 47, HostCall::ReadRow);
  ASSERT_EQ(clean.fallible, named);
  EXPECT_EQ(clean.releases, ExpectedReleases(clean.fallible, clean.fallible.size()));

  for (bool fromThenOn : {false, true})
    for (size_t k = 0; k < clean.fallible.size(); ++k) {
      const HostCall call = clean.fallible[k];
      SCOPED_TRACE(std::string(host::HostCallName(call)) + " (call " + std::to_string(k) +
                   (fromThenOn ? ", and every later one)" : ")"));
      const Outcome failed = CaptureWith(
          image, host::FaultPlan().Add(host::Fault::NthOfAll(static_cast<int64_t>(k), fromThenOn)));
      EXPECT_EQ(failed.code, host::HostCallFailureCode(call));
      EXPECT_EQ(failed.call.width, 0);
      EXPECT_EQ(failed.call.height, 0);
      EXPECT_EQ(failed.ledger, "");
      EXPECT_EQ(failed.releases, ExpectedReleases(clean.fallible, k));
      // Rows are written only by reads that succeeded: all the reads before this call.
      const size_t readsBefore = k >= kFirstRead ? k - kFirstRead : 0;
      EXPECT_EQ(failed.rowsWritten, readsBefore);
      EXPECT_TRUE(failed.restUntouched);
      // Nothing fallible is asked after a failure, but for the height, which is read
      // together with the width before either is looked at.
      EXPECT_EQ(failed.fallible.size(), k + (call == HostCall::GetWidth ? 2 : 1));
    }
}

// Where captures repeat without end, nothing the host keeps may grow with them, also when
// the recording is turned off only after the host was made.
TEST(HostFaults, RecordingTurnedOffLaterKeepsNothing) {
  host::HostSettings settings;
  settings.image = RandomImage(kWidth, kHeight, 5);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  session.Host().Settings().recordCalls = false;
  const int32_t bytes = 64 * 48 * 3;
  host::GuardedBuffer buffer(bytes, kSentinel);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(session.Capture(buffer.Data(), bytes, kMaxSize).code, CAPTURE_OK);
  EXPECT_TRUE(session.Host().GetLedger().Releases().empty());
  EXPECT_TRUE(session.Host().FallibleCalls().empty());
  EXPECT_TRUE(session.Host().RowsRead().empty());
  EXPECT_EQ(LedgerReport(session.Host()), "");
}

// A capture that a fault stopped at the `failing`-th of a clean capture's fallible calls:
// the host error, after the very calls of the clean capture up to that one, with only the
// rows read before it written and all it took given back.
void ExpectFailedAt(const Outcome &failed, const Outcome &clean, size_t failing) {
  EXPECT_EQ(failed.code, CAPTURE_HOST_ERROR);
  ASSERT_EQ(failed.fallible.size(), failing + 1);
  EXPECT_TRUE(std::equal(failed.fallible.begin(), failed.fallible.end(), clean.fallible.begin()));
  EXPECT_EQ(failed.releases, ExpectedReleases(clean.fallible, failing));
  EXPECT_EQ(failed.rowsWritten, failing >= kFirstRead ? failing - kFirstRead : 0);
  EXPECT_TRUE(failed.restUntouched);
  EXPECT_EQ(failed.ledger, "");
}

// A fault named by its call is one of the same plan: the call it fails is counted and
// recorded like any other, after the very calls of a clean capture, and nothing follows.
TEST(HostFaults, FaultsNamedByTheirCallAreCountedAndRecorded) {
  const auto image = RandomImage(kWidth, kHeight, 99);
  const Outcome clean = CaptureWith(image, {});
  auto at = [&](HostCall call) {
    return static_cast<size_t>(std::find(clean.fallible.begin(), clean.fallible.end(), call) -
                               clean.fallible.begin());
  };
  using host::Fault;
  const struct {
    const char *name;
    host::FaultPlan plan;
    size_t failing; // the index of the failed call among a clean capture's
  } cases[] = {
      {"format", host::FaultPlan().Add(Fault::Every(HostCall::Resolve)), at(HostCall::Resolve)},
      {"handler", host::FaultPlan().Add(Fault::Every(HostCall::GetPixelHandler)),
       at(HostCall::GetPixelHandler)},
      {"short line", host::FaultPlan().Add(Fault::ShortLine(1)), at(HostCall::GetBytesPerLine)},
      {"memory", host::FaultPlan().Add(Fault::Every(HostCall::Allocate)), at(HostCall::Allocate)},
      {"row 3", host::FaultPlan().Add(Fault::Nth(HostCall::ReadRow, 3)), kFirstRead + 3},
      // The last word on a call counts, as an option given twice on a command line.
      {"row 3, then row 5",
       host::FaultPlan().Add(Fault::Nth(HostCall::ReadRow, 3)).Add(Fault::Nth(HostCall::ReadRow, 5)),
       kFirstRead + 5},
      // Two faults, each counting its own way: the first call either fails ends it.
      {"row 5 and the 12th call",
       host::FaultPlan().Add(Fault::Nth(HostCall::ReadRow, 5)).Add(Fault::NthOfAll(12, false)), 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailedAt(CaptureWith(image, c.plan), clean, c.failing);
  }
}

// The faults the tool's options and the C settings name, each by the name both give it,
// fail the call that name says and nothing else; at their defaults they fail nothing.
TEST(HostFaults, NamedFaultsFailTheCallsTheyName) {
  const auto image = RandomImage(kWidth, kHeight, 99);
  const Outcome clean = CaptureWith(image, {});
  ASSERT_EQ(clean.code, CAPTURE_OK);
  auto at = [&](HostCall call) {
    return static_cast<size_t>(std::find(clean.fallible.begin(), clean.fallible.end(), call) -
                               clean.fallible.begin());
  };
  auto named = [](void (*set)(host::NamedFaults &)) {
    host::NamedFaults faults;
    set(faults);
    return faults;
  };
  constexpr size_t kNone = SIZE_MAX;
  const struct {
    const char *name;
    host::NamedFaults faults;
    size_t failing; // the index of the failed call among a clean capture's; kNone: none fails
  } cases[] = {
      {"none", {}, kNone},
      {"failFormat", named([](host::NamedFaults &f) { f.failFormat = true; }), at(HostCall::Resolve)},
      {"failHandler", named([](host::NamedFaults &f) { f.failHandler = true; }),
       at(HostCall::GetPixelHandler)},
      {"failAlloc", named([](host::NamedFaults &f) { f.failAlloc = true; }), at(HostCall::Allocate)},
      {"failRow 0", named([](host::NamedFaults &f) { f.failRow = 0; }), kFirstRead},
      {"failRow 47, the last row", named([](host::NamedFaults &f) { f.failRow = 47; }), kFirstRead + 47},
      {"failRow past the last row", named([](host::NamedFaults &f) { f.failRow = 48; }), kNone},
      {"failRow at the end of its range",
       named([](host::NamedFaults &f) { f.failRow = host::kFailRowRange.max; }), kNone},
      {"lineShortBy 1", named([](host::NamedFaults &f) { f.lineShortBy = 1; }),
       at(HostCall::GetBytesPerLine)},
      {"lineShortBy at the end of its range",
       named([](host::NamedFaults &f) { f.lineShortBy = host::kLineShortByRange.max; }),
       at(HostCall::GetBytesPerLine)},
      // Several at once: the first call any of them fails ends the capture.
      {"failRow 5 and failAlloc", named([](host::NamedFaults &f) {
         f.failRow = 5;
         f.failAlloc = true;
       }),
       at(HostCall::Allocate)},
      {"failHandler and lineShortBy", named([](host::NamedFaults &f) {
         f.failHandler = true;
         f.lineShortBy = 3;
       }),
       at(HostCall::GetPixelHandler)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = CaptureWith(image, host::PlanOf(c.faults));
    if (c.failing != kNone) {
      ExpectFailedAt(outcome, clean, c.failing);
      continue;
    }
    EXPECT_EQ(outcome.code, CAPTURE_OK);
    EXPECT_EQ(outcome.fallible, clean.fallible);
    EXPECT_EQ(outcome.rowsWritten, 48u);
    EXPECT_EQ(outcome.ledger, "");
  }
}

} // namespace
} // namespace mirelda::test

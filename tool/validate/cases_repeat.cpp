/*
 * Runs many captures in one process and checks after them that the module gives the right result
 * and leaves nothing held in the host. Two of the cases keep a single Rig for their whole run and
 * ask its ledger after each capture, so a leak is reported at the capture that left it; the third
 * hands a long script to RunSteps. A case returns an empty string when it passes and otherwise the
 * text of the first failure, where it stops.
 */
#include "cases_repeat.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "case_text.h"
#include "entry_script.h"
#include "mirelda_viewport.h"
#include "pixel_model.h"
#include "rig.h"

namespace mirelda::validate {
namespace {

using host::Fault;
using host::HostCall;

// `round` counts from 0 and the text from 1, so round 0 reads "after capture 1". An empty ledger
// text means no problem and comes back as an empty string.
std::string Held(Rig &rig, int round) {
  const std::string ledger = rig.LedgerProblems();
  return ledger.empty() ? "" : "after capture " + std::to_string(round + 1) + ": " + ledger;
}

// Models are worked out once per maxSize before the loop, so 300 rounds compare against five
// stored pictures, 60 rounds to each.
std::string RepeatCaptures(const CaseContext &context) {
  constexpr int kRounds = 300;
  constexpr int64_t kWidth = 640, kHeight = 360;
  // The length 5 is repeated in `expected` and in both `round % 5`, so a size added here needs
  // those changed too. Round 7, reported as capture 8, takes index 2: maxSize 333 and its model.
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
  // `stored` is declared ahead of the image and the rig, so its bytes outlive both.
  settings.image = std::make_shared<host::Rgb8Image>(kWidth, kHeight, stored.data());
  Rig rig(context.modulePath, settings);
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  for (int round = 0; round < kRounds; ++round) {
    const int32_t maxSize = maxSizes[round % 5];
    const OutputSize size = NearestOutputSize(kWidth, kHeight, maxSize);
    // A square of side maxSize at 3 bytes a pixel, 12288 bytes for maxSize 64. It is new each
    // round, so no bytes of an earlier capture can pass for this one's.
    FencedBuffer buffer(static_cast<size_t>(maxSize) * static_cast<size_t>(maxSize) * 3);
    const Call call{
        .buffer = buffer.Data(), .bufferSize = static_cast<int32_t>(buffer.Size()), .maxSize = maxSize};
    const Outcome outcome = Capture(rig, call);
    const std::string at =
        "capture " + std::to_string(round + 1) + " (maxSize " + std::to_string(maxSize) + ")";
    if (outcome.code != CAPTURE_OK) return at + " returned " + CodeText(outcome.code);
    // Sizes are judged before bytes, so a wrong size is reported as such and not as differing
    // pixels.
    std::string bad = SizesAfter(outcome, call, size.width, size.height);
    const std::vector<uint8_t> &model = expected[round % 5];
    // The plain memcmp settles a matching picture; CompareWithModel is called only to describe a
    // difference.
    if (bad.empty() && std::memcmp(buffer.Bytes(), model.data(), model.size()) != 0)
      bad = CompareWithModel(buffer.Bytes(), kWidth, kHeight, size.width, size.height, size.height);
    if (bad.empty()) bad = buffer.UntouchedFrom(static_cast<size_t>(size.width * size.height * 3));
    if (!bad.empty()) return at + ": " + bad;
    if (std::string held = Held(rig, round); !held.empty()) return held;
  }
  return "";
}

// Nine turns in 20 passes make 180 captures on one rig. The turn that succeeds comes first, so
// from the second pass on it follows eight failures and shows whether they left the module usable.
std::string RepeatWithFailures(const CaseContext &context) {
  constexpr int kRounds = 20;
  Rig rig(context.modulePath, ViewSettings(200, 150));
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  // A turn names only what differs from a plain capture at maxSize 64 on the main thread. The
  // initialisers below must keep the order of these fields.
  struct Turn {
    const char *what;
    int32_t expected;
    std::function<void(host::HostSettings &)> setUp = nullptr;
    int32_t maxSize = 64;
    bool offMainThread = false;
  };
  const Turn turns[] = {
      {.what = "a capture", .expected = CAPTURE_OK},
      {.what = "no view",
       .expected = CAPTURE_NO_VIEW,
       .setUp = [](host::HostSettings &s) { s.hasView = false; }},
      {.what = "the third row read failing",
       .expected = CAPTURE_HOST_ERROR,
       .setUp = [](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, 2)); }},
      {.what = "no memory",
       .expected = CAPTURE_HOST_ERROR,
       .setUp = [](host::HostSettings &s) { s.faults.Add(Fault::Every(HostCall::Allocate)); }},
      {.what = "the pixel handler failing",
       .expected = CAPTURE_HOST_ERROR,
       .setUp = [](host::HostSettings &s) { s.faults.Add(Fault::Every(HostCall::GetPixelHandler)); }},
      {.what = "no image",
       .expected = CAPTURE_NO_IMAGE,
       .setUp = [](host::HostSettings &s) { s.image = nullptr; }},
      {.what = "a source too large",
       .expected = CAPTURE_BAD_SOURCE_SIZE,
       .setUp = [](host::HostSettings &s) { s.image = std::make_shared<PatternImage>(8193, 10); }},
      {.what = "maxSize 1281", .expected = CAPTURE_BAD_ARGUMENT, .maxSize = 1281},
      {.what = "off the main thread", .expected = CAPTURE_NOT_READY, .offMainThread = true},
  };
  // A copy, taken after the launch, that each turn starts from: faults added by one turn do not
  // pile up in the next, and the image stays alive while a turn sets its own pointer to null.
  const host::HostSettings rest = rig.Host().Settings();
  int round = 0;
  for (int pass = 0; pass < kRounds; ++pass)
    for (const Turn &turn : turns) {
      host::HostSettings &settings = rig.Host().Settings();
      settings = rest;
      if (turn.setUp) turn.setUp(settings);
      FencedBuffer buffer(64 * 64 * 3);
      const Call call{.buffer = buffer.Data(),
                      .bufferSize = 64 * 64 * 3,
                      .maxSize = turn.maxSize,
                      .offMainThread = turn.offMainThread};
      const Outcome outcome = Capture(rig, call);
      // Restored before the outcome is judged, so the ledger check and an early return find the
      // usual settings.
      rig.Host().Settings() = rest;
      if (outcome.code != turn.expected)
        return "capture " + std::to_string(round + 1) + " (" + turn.what + ") returned " +
               CodeText(outcome.code) + ", where the rule gives " + CodeText(turn.expected);
      if (std::string held = Held(rig, round); !held.empty()) return held + " (" + turn.what + ")";
      ++round;
    }
  return "";
}

// The cycles are joined into one list of 180 steps for a single RunSteps call, so each initialise
// after the first follows an earlier end. The last step of a cycle checks that a capture after the
// end is refused.
std::string RepeatReinitialised(const CaseContext &context) {
  constexpr int kCycles = 30;
  const Step cycle[] = {Init(), Start(), Cap(CAPTURE_OK), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)};
  constexpr size_t kCycleSteps = sizeof(cycle) / sizeof(cycle[0]);
  std::vector<Step> steps;
  for (int i = 0; i < kCycles; ++i) steps.insert(steps.end(), std::begin(cycle), std::end(cycle));
  size_t failedAt = SIZE_MAX; // stays so when the module does not even load
  std::string wrong = RunSteps(context, steps, &failedAt);
  if (wrong.empty() || failedAt == SIZE_MAX) return wrong;
  // Step 13 gives 13 / 6 + 1, cycle 3. An index of 180, one past the last step, would give 31 and
  // is held to 30.
  return "in cycle " + std::to_string(std::min<size_t>(failedAt / kCycleSteps + 1, kCycles)) + " of " +
         std::to_string(kCycles) + ", " + wrong;
}

} // namespace

// The rules state their counts as text, so they must be changed together with kRounds, maxSizes
// and kCycles.
void AddRepeatCases(std::vector<Case> &cases) {
  cases.push_back(
      {.name = "repeat/captures",
       .rule = "300 captures in a row, at five maxSizes, each right, and no host reference held and no "
               "rule of the host's broken after any of them",
       .run = RepeatCaptures});
  cases.push_back(
      {.name = "repeat/failures_between",
       .rule = "captures that fail in every way between ones that succeed: each its code, and nothing "
               "held after any",
       .run = RepeatWithFailures});
  cases.push_back(
      {.name = "repeat/reinitialised",
       .rule = "30 cycles of initialise, start, two captures and end: each capture right, and nothing "
               "held",
       .run = RepeatReinitialised});
}

} // namespace mirelda::validate

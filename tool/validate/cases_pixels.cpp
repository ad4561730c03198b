/*
 * Checks captured pictures byte by byte against a model of nearest-pixel scaling, for a table of
 * chosen sizes and for sizes drawn from the run's seed. CheckPixels does the work: it launches a
 * rig showing a source of the given size, works out the expected output size and captures twice,
 * first into a buffer of exactly the output's bytes and then into the larger one callers use.
 * AddPixelCases only binds sizes to that check; the drawn ones are worked out when the case runs.
 */
#include "cases_pixels.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "answer.h"
#include "case_text.h"
#include "child_process.h"
#include "guarded_buffer.h"
#include "mirelda_viewport.h"
#include "pixel_model.h"
#include "rig.h"

namespace mirelda::validate {
namespace {

// Returns an empty string on success. The load error and the launch are dealt with first, since no
// capture means anything without them.
std::string CheckPixels(const CaseContext &context, int64_t w, int64_t h, int32_t maxSize) {
  Rig rig(context.modulePath, ViewSettings(w, h));
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  // The model's own size, against which the module's answer is judged. For 1523x867 at maxSize
  // 1280 the height is 867 * 1280 / 1523, rounded down to 728.
  const OutputSize size = NearestOutputSize(w, h, maxSize);
  // Every answer names the sizes first: the rule's text is the same for all of them.
  const std::string sizes = SizeText(w, h) + " at maxSize " + std::to_string(maxSize) + " to " +
                            SizeText(size.width, size.height) + ": ";
  const int32_t callersBytes = static_cast<int32_t>(MIRELDA_CAPTURE_BUFFER_BYTES(maxSize));

  if (size.width < 1 || size.height < 1) {
    // An output side of 0: nothing to scale to.
    FencedBuffer buffer(static_cast<size_t>(callersBytes));
    const Call call{.buffer = buffer.Data(), .bufferSize = callersBytes, .maxSize = maxSize};
    const Outcome outcome = Capture(rig, call);
    if (outcome.code != CAPTURE_BAD_TARGET)
      return sizes + "an output side of 0 must give " + CodeText(CAPTURE_BAD_TARGET) +
             ", and the capture returned " + CodeText(outcome.code);
    // A refusal must also set both sizes to 0 and leave the buffer untouched from its first byte.
    // A source of 8192x1 at maxSize 64 comes this way, since its height rounds down to 0.
    if (std::string bad = SizesAfter(outcome, call, 0, 0); !bad.empty()) return sizes + bad;
    if (std::string bad = buffer.UntouchedFrom(0); !bad.empty()) return sizes + bad;
    return rig.LedgerProblems();
  }

  // Three bytes a pixel and no padding between rows, so 1280x720 takes 2,764,800 bytes.
  const int64_t bytes = size.width * size.height * 3;
  // Shared by both captures. The code is tested first, because sizes and pixels are worth
  // comparing only after a success.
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
    const Call call{.buffer = exact.Data(), .bufferSize = static_cast<int32_t>(bytes), .maxSize = maxSize};
    // Must be armed before the capture, since a write into the guard page ends the process before
    // any later line could report it. The text is therefore prepared in advance.
    AnswerFailOnWrite(kGuardPageSlot, exact.Data() + bytes, PageBytes(),
                      sizes + "it reached past the end of its " + std::to_string(bytes) +
                          "-byte output into the guard page after it, ",
                      " bytes past the end");
    const Outcome outcome = Capture(rig, call);
    // Disarmed before the buffer goes out of scope, so that the prepared answer cannot be given
    // for a later, unrelated write.
    DisarmWriteReport(kGuardPageSlot);
    if (std::string wrong = checkCall(outcome, call, exact.Data()); !wrong.empty()) return wrong;
  }
  {
    // The callers' buffer, maxSize * maxSize * 3 bytes, with fences on both sides: the
    // bytes past the output keep their canary.
    FencedBuffer buffer(static_cast<size_t>(callersBytes));
    const Call call{.buffer = buffer.Data(), .bufferSize = callersBytes, .maxSize = maxSize};
    const Outcome outcome = Capture(rig, call);
    if (std::string wrong = checkCall(outcome, call, buffer.Bytes()); !wrong.empty()) return wrong;
    // For 640x480 at maxSize 1280 the output takes 921,600 of the 4,915,200 bytes, and all the
    // rest must be unchanged.
    if (std::string wrong = buffer.UntouchedFrom(static_cast<size_t>(bytes)); !wrong.empty())
      return sizes + wrong;
  }
  // Asked once after both captures, so it covers what either of them left behind.
  if (std::string ledger = rig.LedgerProblems(); !ledger.empty()) return sizes + ledger;
  return "";
}

const char kPixelsRule[] =
    "every output byte is the nearest rule's (the longer side scaled to maxSize, the other rounded down, "
    "never enlarged; pixel (j, i) from source pixel (j*w/tw, i*h/th)) and nothing past the output is written";

// A source size, and the maxSize it is captured at.
struct Draw {
  int64_t width, height;
  int32_t maxSize;
};

// Advances `state` and returns a scrambled copy of it. Unsigned arithmetic wraps by definition, so
// a seed gives the same numbers on every platform.
uint64_t SplitMix(uint64_t &state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The index-th size drawn from `seed`: small, medium, large and lopsided sources in turn,
// every one within the limits of a source, with any maxSize.
Draw RandomDraw(uint64_t seed, int index) {
  // Each index has its own starting state, so one case can be repeated without running those
  // before it. The + 1 keeps index 0 from multiplying to 0 and using the bare seed. Adding or
  // reordering draws below changes the sizes a seed stands for.
  uint64_t state = seed ^ (0xA0761D6478BD642Full * static_cast<uint64_t>(index + 1));
  // Gives 0 to n - 1, so n must be above 0.
  auto below = [&](int64_t n) { return static_cast<int64_t>(SplitMix(state) % static_cast<uint64_t>(n)); };
  Draw draw{};
  switch (index % 4) {
  case 0: draw.width = 1 + below(300), draw.height = 1 + below(300); break;
  case 1: draw.width = 1 + below(2500), draw.height = 1 + below(2500); break;
  case 2:
    // The width is drawn first and the height limited to what the pixel count still allows: a
    // width of 8192 leaves at most 4096 rows, while one of 4096 or less leaves the full side.
    draw.width = 1 + below(MIRELDA_CAPTURE_MAX_SOURCE_SIDE);
    draw.height = 1 + below(std::min<int64_t>(MIRELDA_CAPTURE_MAX_SOURCE_SIDE,
                                              MIRELDA_CAPTURE_MAX_SOURCE_PIXELS / draw.width));
    break;
  default:
    // One side is 1 to 40 and the other 1000 up to the largest side, swapped about half the time.
    // A small maxSize can round the thin side down to 0, which CheckPixels expects to be refused.
    draw.width = 1 + below(40);
    draw.height = 1000 + below(MIRELDA_CAPTURE_MAX_SOURCE_SIDE - 999);
    if (SplitMix(state) & 1) std::swap(draw.width, draw.height);
    break;
  }
  // The + 1 makes the largest maxSize reachable as well.
  draw.maxSize = static_cast<int32_t>(MIRELDA_CAPTURE_MAX_SIZE_MIN +
                                      below(MIRELDA_CAPTURE_MAX_SIZE_MAX - MIRELDA_CAPTURE_MAX_SIZE_MIN + 1));
  return draw;
}

// Three rounds of the four kinds of source.
constexpr int kRandomDraws = 12;

} // namespace

void AddPixelCases(std::vector<Case> &cases) {
  const Draw table[] = {
      {.width = 1920, .height = 1080, .maxSize = 640},  // a whole ratio, 3
      {.width = 1920, .height = 1080, .maxSize = 1280}, // 1.5
      {.width = 1920, .height = 1080, .maxSize = 960},  // 2
      {.width = 1280, .height = 720, .maxSize = 1280},  // the longer side exactly maxSize: a plain copy
      {.width = 640, .height = 480, .maxSize = 1280},   // fits: never enlarged
      {.width = 1523, .height = 867, .maxSize = 1280},  // ratios that are not whole numbers
      {.width = 977, .height = 541, .maxSize = 512},
      {.width = 2211, .height = 1243, .maxSize = 1024},
      {.width = 4096, .height = 2160, .maxSize = 1280},
      {.width = 3000, .height = 2000, .maxSize = 777},
      {.width = 8192, .height = 4096, .maxSize = 1280}, // the largest source, wide
      {.width = 4096, .height = 8192, .maxSize = 1280}, // and tall
      {.width = 8192, .height = 4096, .maxSize = 64},
      {.width = 300, .height = 2000, .maxSize = 640},  // tall
      {.width = 2000, .height = 300, .maxSize = 640},  // wide
      {.width = 100, .height = 8192, .maxSize = 1280}, // a thin column
      {.width = 8192, .height = 100, .maxSize = 1280}, // a thin row
      {.width = 8192, .height = 1, .maxSize = 1280},   // one row
      {.width = 1, .height = 8192, .maxSize = 1280},   // one column
      {.width = 1000, .height = 1000, .maxSize = 999}, // square, one over
      {.width = 2000, .height = 2000, .maxSize = 640},
      {.width = 65, .height = 64, .maxSize = 64}, // one over on the longer side
      {.width = 1281, .height = 1280, .maxSize = 1280},
      {.width = 1, .height = 1, .maxSize = 64}, // tiny
      {.width = 3, .height = 2, .maxSize = 64},
      {.width = 7, .height = 64, .maxSize = 64},
  };
  // `t` is copied into the function, since the table is gone by the time the case runs.
  for (const Draw &t : table)
    cases.push_back({.name = "pixels/" + SizeText(t.width, t.height) + "_to_" + std::to_string(t.maxSize),
                     .rule = kPixelsRule,
                     .run = [t](const CaseContext &context) {
                       return CheckPixels(context, t.width, t.height, t.maxSize);
                     }});
  for (int index = 0; index < kRandomDraws; ++index)
    cases.push_back({.name = "pixels/random/" + std::to_string(index + 1),
                     .rule = std::string(kPixelsRule) + ", at a source size and maxSize drawn from the seed",
                     .run = [index](const CaseContext &context) {
                       // The seed arrives with the context, so the size cannot appear in the
                       // case's name or rule.
                       const Draw draw = RandomDraw(context.seed, index);
                       std::string wrong = CheckPixels(context, draw.width, draw.height, draw.maxSize);
                       // A failure names the seed, which together with the case's number is enough
                       // to draw the same size again; an empty answer must stay empty to count as
                       // a pass.
                       return wrong.empty() ? wrong : "seed " + std::to_string(context.seed) + ", " + wrong;
                     }});
}

} // namespace mirelda::validate

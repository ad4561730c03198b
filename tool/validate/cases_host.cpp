/*
 * Adds the cases that put the simulated host into a given state, or make one of its calls fail,
 * and expect a particular code from the capture. Most are a CodeCase whose setUp edits the host
 * settings or whose width and height describe the source; CodeCaseOf makes the runnable case. The
 * state and size cases come first, then those in which two things are wrong at once and the code
 * shows which was checked first, and last the generated host-call failures.
 */
#include "cases_host.h"

#include <climits>
#include <cstdint>
#include <string>

#include "case_text.h"
#include "code_case.h"
#include "host_calls.h"
#include "mirelda_viewport.h"

namespace mirelda::validate {
namespace {

using host::Fault;
using host::HostCall;

// The fault cases' picture: 200x150 to 64x48, so that a failed row read leaves rows to see.
constexpr int64_t kFaultWidth = 200, kFaultHeight = 150;
// The longer side, 200, becomes 64, and the other becomes 150 * 64 / 200 = 48, which is
// kFaultRows. The four constants must be changed together.
constexpr int32_t kFaultMaxSize = 64;
constexpr int64_t kFaultRows = 48;

// Makes one case for each host call, except ReadRow, which gets three because the rows already
// copied depend on which read fails.
void AddHostFaultCases(std::vector<Case> &cases) {
  for (int index = 0; index < host::kHostCallCount; ++index) {
    // Relies on the HostCall values running from 0 to kHostCallCount - 1 without gaps.
    const auto call = static_cast<HostCall>(index);
    const int32_t code = host::HostCallFailureCode(call);
    const std::string name = host::HostCallName(call);
    const std::string answer = host::HostCallFailure(call);
    if (call != HostCall::ReadRow) {
      const std::string effect =
          code == CAPTURE_HOST_ERROR ? ", writes nothing" : ", leaves the buffer untouched";
      cases.push_back(CodeCaseOf(
          {.name = "host/fail/" + name,
           .rule = "when the host's " + name + " fails (it answers " + answer + "), the capture returns " +
                   CodeText(code) + effect + " and holds no host reference afterwards",
           .expected = code,
           .width = kFaultWidth,
           .height = kFaultHeight,
           .setUp =
               [call](host::HostSettings &s) {
                 // `call` is captured by value, because the function runs after this loop has
                 // moved on. GetBytesPerLine has a fault of its own, a short line, where the other
                 // calls take the general one.
                 s.faults.Add(call == HostCall::GetBytesPerLine ? Fault::ShortLine(1) : Fault::Every(call));
               },
           .maxSize = kFaultMaxSize}));
      continue;
    }
    const struct {
      const char *which;
      // Counted from 0, so it is also the number of rows copied before the failure: failing row 3
      // leaves rows 0, 1 and 2. The same number goes into rowsMayStay.
      int64_t row;
    } reads[] = {{.which = "first", .row = 0},
                 {.which = "fourth", .row = 3},
                 {.which = "last", .row = kFaultRows - 1}};
    for (const auto &read : reads) {
      const int64_t row = read.row;
      cases.push_back(CodeCaseOf(
          {.name = "host/fail/ReadRow/" + std::string(read.which),
           .rule = "when the host's " + std::string(read.which) + " row read fails (it answers " + answer +
                   "), the capture returns " + CodeText(CAPTURE_HOST_ERROR) +
                   (row == 0 ? std::string(", writes nothing")
                             : "; the " + std::to_string(row) +
                                   " rows copied before it stay, nothing else is written,") +
                   " and it holds no host reference afterwards",
           .expected = CAPTURE_HOST_ERROR,
           .width = kFaultWidth,
           .height = kFaultHeight,
           .setUp = [row](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, row)); },
           .maxSize = kFaultMaxSize,
           .rowsMayStay = row}));
    }
  }
}

} // namespace

void AddHostCases(std::vector<Case> &cases) {
  const std::string untouched = ", sets outWidth and outHeight to 0 and leaves the buffer untouched";
  // Converts the row at once, so the temporary CodeCase need not outlive the call.
  auto code = [&](const CodeCase &row) { cases.push_back(CodeCaseOf(row)); };
  code({.name = "host/no_document",
        .rule = "with no active document the capture returns -3" + untouched,
        .expected = CAPTURE_NO_VIEW,
        .setUp = [](host::HostSettings &s) { s.hasDocument = false; }});
  code({.name = "host/no_view",
        .rule = "with no active view the capture returns -3" + untouched,
        .expected = CAPTURE_NO_VIEW,
        .setUp = [](host::HostSettings &s) { s.hasView = false; }});
  code({.name = "host/no_image",
        .rule = "when the view delivers no image the capture returns -4" + untouched,
        .expected = CAPTURE_NO_IMAGE,
        .setUp = [](host::HostSettings &s) { s.image = nullptr; }});
  // Each source breaks one limit where possible, close to its edge. 8192 * 4097 is 33,562,624, one
  // row of 8192 too many; 5793 * 5793 is 33,558,849, while 5792 * 5792 would fit. The huge squares
  // need the sides tested before they are multiplied: in 64 bits 2^32 * 2^32 wraps to 0, and the
  // square of INT64_MAX wraps to 1, both of which would pass a test of the pixel count alone.
  const struct {
    const char *name;
    int64_t width, height;
    const char *why;
  } sources[] = {
      {.name = "source_8192x4097", .width = 8192, .height = 4097, .why = "over 33,554,432 pixels"},
      {.name = "source_4097x8192", .width = 4097, .height = 8192, .why = "over 33,554,432 pixels"},
      {.name = "source_5793x5793",
       .width = 5793,
       .height = 5793,
       .why = "over 33,554,432 pixels with both sides within 8192"},
      {.name = "source_8193x1", .width = 8193, .height = 1, .why = "a side over 8192"},
      {.name = "source_1x8193", .width = 1, .height = 8193, .why = "a side over 8192"},
      {.name = "source_0x100", .width = 0, .height = 100, .why = "a side under 1"},
      {.name = "source_100x0", .width = 100, .height = 0, .why = "a side under 1"},
      {.name = "source_negative_width", .width = -5, .height = 100, .why = "a side under 1"},
      {.name = "source_4294967296_square",
       .width = int64_t{1} << 32,
       .height = int64_t{1} << 32,
       .why = "sides whose product is 2^64"},
      {.name = "source_int64_max", .width = INT64_MAX, .height = INT64_MAX, .why = "sides of INT64_MAX"},
  };
  for (const auto &s : sources)
    code({.name = "host/" + std::string(s.name),
          .rule =
              "a source of " + SizeText(s.width, s.height) + " (" + s.why +
              ") is refused: -5, outWidth and outHeight set to 0, the buffer untouched and the image given "
              "back",
          .expected = CAPTURE_BAD_SOURCE_SIZE,
          .width = s.width,
          .height = s.height});
  // The short side is rounded down: 1 * 64 / 8192 is 0. The source itself is within its limits, so
  // the refusal concerns the target, not the source.
  code({.name = "host/output_height_zero",
        .rule = "a source of 8192x1 at maxSize 64 would come out at 64x0: -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .width = 8192,
        .height = 1,
        .maxSize = 64});
  code({.name = "host/output_width_zero",
        .rule = "a source of 1x8192 at maxSize 64 would come out at 0x64: -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .width = 1,
        .height = 8192,
        .maxSize = 64});
  // In this case and the next two a buffer of 1 byte would be refused with -6 by itself, so the
  // other code shows that the buffer is judged later.
  code({.name = "host/view_checked_before_the_buffer",
        .rule = "no view with a buffer too small gives -3, not -6",
        .expected = CAPTURE_NO_VIEW,
        .setUp = [](host::HostSettings &s) { s.hasView = false; },
        .bufferSize = 1});
  code({.name = "host/image_checked_before_the_buffer",
        .rule = "no image with a buffer too small gives -4, not -6",
        .expected = CAPTURE_NO_IMAGE,
        .setUp = [](host::HostSettings &s) { s.image = nullptr; },
        .bufferSize = 1});
  code({.name = "host/source_checked_before_the_buffer",
        .rule = "a source of 8193x1 with a buffer too small gives -5, not -6",
        .expected = CAPTURE_BAD_SOURCE_SIZE,
        .width = 8193,
        .height = 1,
        .bufferSize = 1});
  AddHostFaultCases(cases);
}

} // namespace mirelda::validate

/*
 * Builds the cases that check how a capture answers bad and borderline arguments. All but the last
 * are rows: each CodeCase gives the code expected and the arguments or host settings that differ,
 * and CodeCaseOf turns it into a Case. The last needs successes and failures in turn, so it drives
 * a Rig itself and returns the text of the first problem it meets. Its captures share one buffer
 * and one pair of size variables, which is how a size left over from a success shows.
 */
#include "cases_arguments.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "case_text.h"
#include "code_case.h"
#include "mirelda_viewport.h"
#include "rig.h"

namespace mirelda::validate {
namespace {

using host::Fault;
using host::HostCall;

// After a success, each failure leaves the output sizes at 0, not at the success's.
std::string CheckSizesZeroedFirst(const CaseContext &context) {
  Rig rig(context.modulePath, ViewSettings());
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Launch(); !failed.empty()) return failed;
  // Room for an output of up to 640 pixels a side: 640 * 640 * 3 = 1228800 bytes.
  FencedBuffer buffer(640 * 640 * 3);
  int32_t width = kUnset, height = kUnset;
  // Every call gets the same `width` and `height`, and nothing resets them in between, so a
  // failing capture starts with what the success before it wrote.
  auto capture = [&](uint8_t *into, int32_t maxSize) {
    return rig.Capture(into, static_cast<int32_t>(buffer.Size()), maxSize, &width, &height);
  };
  // One way to fail per row: the first two through an argument, the last two through `setUp`,
  // which changes the host while the arguments stay good.
  const struct {
    const char *what;
    uint8_t *buffer;
    int32_t maxSize;
    std::function<void(host::HostSettings &)> setUp;
  } failures[] = {
      {.what = "maxSize 1281", .buffer = buffer.Data(), .maxSize = 1281, .setUp = nullptr},
      {.what = "a null buffer", .buffer = nullptr, .maxSize = 640, .setUp = nullptr},
      {.what = "no view",
       .buffer = buffer.Data(),
       .maxSize = 640,
       .setUp = [](host::HostSettings &s) { s.hasView = false; }},
      {.what = "the first row read failing",
       .buffer = buffer.Data(),
       .maxSize = 640,
       .setUp = [](host::HostSettings &s) { s.faults.Add(Fault::Nth(HostCall::ReadRow, 0)); }},
  };
  // A copy, not a reference: it must keep the working settings while a row's `setUp` changes the
  // live ones.
  const host::HostSettings rest = rig.Host().Settings();
  for (const auto &failure : failures) {
    // A success comes before each failure, not just once, because the failure before it should
    // have left the sizes at 0 and would hide a missing reset.
    if (int32_t answer = capture(buffer.Data(), 640); answer != CAPTURE_OK)
      return "a capture before " + std::string(failure.what) + " returned " + CodeText(answer);
    if (failure.setUp) failure.setUp(rig.Host().Settings());
    const int32_t answer = capture(failure.buffer, failure.maxSize);
    // Restored before the check, so the next row's first capture meets a working host again.
    rig.Host().Settings() = rest;
    // Only the sizes are judged; the code returned goes into the message.
    if (width != 0 || height != 0)
      return "after a success, a failure for " + std::string(failure.what) + " (" + CodeText(answer) +
             ") left the sizes at " + SizeText(width, height);
  }
  return rig.LedgerProblems();
}

} // namespace

void AddArgumentCases(std::vector<Case> &cases) {
  // Starts with a comma because it is appended to rules that end in a code, such as "gives -6".
  const std::string untouched = ", sets outWidth and outHeight to 0 and leaves the buffer untouched";
  auto code = [&](const CodeCase &row) { cases.push_back(CodeCaseOf(row)); };
  code({.name = "arguments/null_buffer",
        .rule = "a null buffer gives -2, with outWidth and outHeight set to 0",
        .expected = CAPTURE_BAD_ARGUMENT,
        .nullBuffer = true});
  code({.name = "arguments/null_out_width",
        .rule = "a null outWidth gives -2, with outHeight set to 0 and the buffer untouched",
        .expected = CAPTURE_BAD_ARGUMENT,
        .nullWidth = true});
  code({.name = "arguments/null_out_height",
        .rule = "a null outHeight gives -2, with outWidth set to 0 and the buffer untouched",
        .expected = CAPTURE_BAD_ARGUMENT,
        .nullHeight = true});
  // maxSize at and past either end of its range, from the 1920x1080 view.
  const struct {
    const char *name;
    int32_t maxSize;
    int32_t expected;
    // Used only in the rule's text. The longer side becomes maxSize and the other follows in
    // proportion: 1080 * 64 / 1920 = 36.
    int64_t width = 0, height = 0; // the output, when it is taken
  } maxSizes[] = {
      {.name = "max_size_63", .maxSize = 63, .expected = CAPTURE_BAD_ARGUMENT},
      {.name = "max_size_64", .maxSize = 64, .expected = CAPTURE_OK, .width = 64, .height = 36},
      {.name = "max_size_1280", .maxSize = 1280, .expected = CAPTURE_OK, .width = 1280, .height = 720},
      {.name = "max_size_1281", .maxSize = 1281, .expected = CAPTURE_BAD_ARGUMENT},
      {.name = "max_size_0", .maxSize = 0, .expected = CAPTURE_BAD_ARGUMENT},
      {.name = "max_size_negative", .maxSize = -1, .expected = CAPTURE_BAD_ARGUMENT},
      {.name = "max_size_int32_min", .maxSize = INT32_MIN, .expected = CAPTURE_BAD_ARGUMENT},
      {.name = "max_size_int32_max", .maxSize = INT32_MAX, .expected = CAPTURE_BAD_ARGUMENT},
  };
  // A row's expected code also picks its wording: the output size when maxSize is taken, the
  // permitted range when it is not.
  for (const auto &m : maxSizes) {
    const bool ok = m.expected == CAPTURE_OK;
    code({.name = "arguments/" + std::string(m.name),
          .rule = "maxSize " + std::to_string(m.maxSize) +
                  (ok ? " is taken: 1920x1080 comes out at " + SizeText(m.width, m.height)
                      : " is outside 64 to 1280: -2" + untouched),
          .expected = m.expected,
          .maxSize = m.maxSize});
  }
  // bufferSize about the output of 640x360 pixels, from the 1920x1080 view at maxSize 640.
  const int32_t output = 640 * 360 * 3;
  code({.name = "arguments/buffer_exact",
        .rule = "a bufferSize of exactly outWidth x outHeight x 3 bytes is enough",
        .expected = CAPTURE_OK,
        .bufferSize = output});
  code({.name = "arguments/buffer_one_short",
        .rule = "a bufferSize one byte short of outWidth x outHeight x 3 gives -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .bufferSize = output - 1});
  code({.name = "arguments/buffer_zero",
        .rule = "a bufferSize of 0 gives -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .bufferSize = 0});
  // Converted to unsigned, -1 would become 4294967295 and pass as ample room, so this row catches
  // a comparison made without the sign.
  code({.name = "arguments/buffer_negative",
        .rule = "a negative bufferSize counts as too small: -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .bufferSize = -1});
  code({.name = "arguments/buffer_int32_min",
        .rule = "a bufferSize of INT32_MIN counts as too small: -6" + untouched,
        .expected = CAPTURE_BAD_TARGET,
        .bufferSize = INT32_MIN});
  // Two things are wrong at once, so the code tells which check came first: -2 belongs to the null
  // buffer, not to the missing document.
  code({.name = "arguments/checked_before_the_host",
        .rule = "the arguments are checked before the host is asked for anything: a null buffer with no "
                "document gives -2",
        .expected = CAPTURE_BAD_ARGUMENT,
        .setUp = [](host::HostSettings &s) { s.hasDocument = false; },
        .nullBuffer = true});
  // The same ordering test for maxSize, with a good buffer so that only the size can give the -2.
  code({.name = "arguments/max_size_checked_before_the_host",
        .rule = "maxSize 1281 with no document gives -2",
        .expected = CAPTURE_BAD_ARGUMENT,
        .setUp = [](host::HostSettings &s) { s.hasDocument = false; },
        .maxSize = 1281});
  // Supplies its own `run`, since a CodeCase row names a single expected code and this case makes
  // several captures in one session.
  cases.push_back({.name = "arguments/output_sizes_zeroed_first",
                   .rule =
                       "outWidth and outHeight are set to 0 on every failure, also where an earlier success "
                       "left its size in them",
                   .run = CheckSizesZeroedFirst});
}

} // namespace mirelda::validate

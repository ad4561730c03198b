/*
 * Turns one row of capture settings into a runnable case. CodeCaseOf stores the row in a closure,
 * and when that runs, RunCodeCase loads the module in a rig, brings it to the row's state and
 * makes a single capture into a fenced buffer. The result is then checked in a fixed order: code,
 * reported sizes, buffer contents, ledger. The first mismatch is returned as text, so an empty
 * string means that no check objected.
 */
#include "code_case.h"

#include <algorithm>
#include <utility>

#include "case_text.h"
#include "mirelda_viewport.h"
#include "pixel_model.h"

namespace mirelda::validate {
namespace {

std::string RunCodeCase(const CaseContext &context, const CodeCase &c) {
  host::HostSettings settings = ViewSettings(c.width, c.height);
  if (c.setUp) c.setUp(settings);
  Rig rig(context.modulePath, settings);
  if (!rig.LoadError().empty()) return rig.LoadError();
  if (std::string failed = rig.Enter(c.state); !failed.empty()) return failed;

  const int32_t bufferSize =
      c.bufferSize ? *c.bufferSize : static_cast<int32_t>(MireldaCaptureClampedBufferBytes(c.maxSize));
  // The capture is told bufferSize as the row gives it, zero and negative included. The memory
  // behind it is then made with no bytes, because -1 cast to size_t would ask for an enormous
  // buffer.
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
  // A host error whose buffer is too small for the picture takes the last branch, as other
  // refusals do: there not one byte may have changed.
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
        // A row that differs from the model must still be kCanary throughout; one changed byte in
        // a 300-byte row fails the case.
        if (std::any_of(row, row + rowBytes, [](uint8_t b) { return b != kCanary; }))
          return "output row " + std::to_string(i) + " is written but is not the nearest rule's row" +
                 (c.rowsMayStay > 0 ? "" : ", and no row was read");
      }
      // rowsMayStay is an upper bound: with 3, keeping 0 to 3 rows passes and 4 fails.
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

} // namespace

Case CodeCaseOf(CodeCase row) {
  // Copied out before the row is moved into the closure, which would leave its strings
  // unspecified.
  std::string name = row.name, rule = row.rule;
  return {std::move(name), std::move(rule),
          [row = std::move(row)](const CaseContext &context) { return RunCodeCase(context, row); }};
}

} // namespace mirelda::validate

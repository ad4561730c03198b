/*
 * Plays a list of entry calls and captures against one rig and stops at the first answer that
 * differs from the expected one. Init, Start, End, Act and Cap build the steps, and RunSteps
 * carries them out in order. The module's state carries over from step to step, so what a step
 * should answer depends on those before it. The ledger is read once, after the last step.
 */
#include "entry_script.h"

#include "case_text.h"
#include "pixel_model.h"
#include "rig.h"

namespace mirelda::validate {
namespace {

std::string StepText(const Step &step) {
  switch (step.kind) {
  case Step::Initialising:
    // The missing path is reported first, so a step that also has an unusual apiVersion shows just
    // the path.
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

} // namespace

Step Init(const InitStep &how) {
  return {.kind = Step::Initialising,
          .expected = how.answers,
          .apiVersion = how.apiVersion,
          .withPath = how.withPath};
}
Step Start() { return {.kind = Step::Starting, .expected = C4D_MAIN_OK}; }
Step End() { return {.kind = Step::Ending, .expected = C4D_MAIN_OK}; }
Step Act(const ActStep &how) {
  return {.kind = Step::Acting, .expected = how.answers, .action = how.action, .message = how.message};
}
Step Cap(int32_t answers) { return {.kind = Step::Capturing, .expected = answers}; }

// failedAt is written on a wrong step or a ledger problem; after a load error or a pass it keeps
// the caller's value.
std::string RunSteps(const CaseContext &context, const std::vector<Step> &steps, size_t *failedAt) {
  constexpr int64_t kWidth = 100, kHeight = 80;
  Rig rig(context.modulePath, ViewSettings(kWidth, kHeight));
  if (!rig.LoadError().empty()) return rig.LoadError();
  std::vector<std::string> done;
  auto after = [&] {
    constexpr size_t kShown = 8;
    if (done.empty()) return std::string();
    // Eight steps or fewer are listed in full; after 20, the text gives the count and names steps
    // 13 to 20.
    if (done.size() <= kShown) return "after " + Joined(done) + ": ";
    return "after " + std::to_string(done.size()) + " steps, the last " +
           Joined(std::vector<std::string>(done.end() - kShown, done.end())) + ": ";
  };
  auto wrong = [&](const Step &step, const std::string &what) {
    // A passed step adds exactly one entry to done, so its size is the failing step's index: 2
    // when the third step fails.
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
      // After a refusal the check starts at byte 0; after a success it starts at 24000 (100 * 80 *
      // 3), the buffer's end.
      if (bad.empty()) bad = buffer.UntouchedFrom(ok ? buffer.Size() : 0);
      if (!bad.empty()) return wrong(step, "returned " + CodeText(outcome.code) + ", but " + bad);
      done.push_back(StepText(step) + " (" + std::to_string(outcome.code) + ")");
      // Goes on to the next step, past the comparison below: answer is still 0 here and would
      // wrongly fail an expected refusal.
      continue;
    }
    }
    if (answer != step.expected)
      return wrong(step, "answered " + std::to_string(answer) + ", where the rule gives " +
                             std::to_string(step.expected));
    done.push_back(StepText(step));
  }
  if (std::string ledger = rig.LedgerProblems(); !ledger.empty()) {
    // One past the last index, since no single step is to blame.
    if (failedAt != nullptr) *failedAt = steps.size();
    return after() + ledger;
  }
  return "";
}

} // namespace mirelda::validate

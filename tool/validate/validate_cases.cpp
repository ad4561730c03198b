/*
 * Joins the groups' cases into one list, built on the first call and then kept, and turns the way
 * a case's run ends, by a returned string or an exception, into the answer given for it.
 */
#include "validate_cases.h"

#include <utility>

#include "cases_arguments.h"
#include "cases_exports.h"
#include "cases_gate.h"
#include "cases_host.h"
#include "cases_lifecycle.h"
#include "cases_pixels.h"
#include "cases_repeat.h"
#include "rig.h"

namespace mirelda::validate {

const std::vector<Case> &ValidationCases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> all;
    AddExportCases(all);
    AddLifecycleCases(all);
    AddGateCases(all);
    AddArgumentCases(all);
    AddHostCases(all);
    AddPixelCases(all);
    AddRepeatCases(all);
    return all;
  }();
  return cases;
}

CaseAnswer RunCase(const Case &c, const CaseContext &context) {
  try {
    std::string failure = c.run(context);
    // The braces fill the answer from left to right, so the string is tested before it is moved
    // from.
    return {failure.empty() ? CaseAnswer::Pass : CaseAnswer::Fail, std::move(failure)};
  } catch (const ModuleThrew &thrown) {
    // Caught ahead of the catch-all, which would otherwise blame the validator.
    return {CaseAnswer::Crash, "the module let a C++ exception out of " + thrown.entry + ": " + thrown.what};
  } catch (...) {
    return {CaseAnswer::Error, "the validator's own exception: " + CurrentExceptionText()};
  }
}

} // namespace mirelda::validate

/*
 * Adds the cases for c4d_main, each a script of entry calls and captures that runs from top to
 * bottom. An entry step carries the answer it expects, and a capture step placed after it shows
 * whether the module really became, stayed or ceased to be ready. Together the scripts fix the
 * nesting rule: each initialise adds a level, each end removes one, and only an initialise at
 * level 0 binds a host.
 */
#include "cases_lifecycle.h"

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "entry_script.h"
#include "mirelda_viewport.h"

namespace mirelda::validate {
namespace {

// The steps are moved into the function, which keeps them until the case is run with its context.
Case Lifecycle(const char *name, std::string rule, std::vector<Step> steps) {
  return {.name = std::string("lifecycle/") + name,
          .rule = std::move(rule),
          .run = [steps = std::move(steps)](const CaseContext &context) { return RunSteps(context, steps); }};
}

} // namespace

void AddLifecycleCases(std::vector<Case> &cases) {
  // One below the minimum, the closest version that must be refused.
  const int32_t kOld = HOST_API_VERSION_MIN - 1;
  const std::string api = std::to_string(HOST_API_VERSION_MIN);
  auto message = [](intptr_t id) { return Act({.action = C4D_ACTION_MESSAGE, .message = id}); };
  auto unknown = [](int32_t action) { return Act({.action = action, .answers = C4D_MAIN_UNKNOWN_ACTION}); };

  cases.push_back(
      Lifecycle("initialise",
                "initialise (action 1) with the host's table, API " + api + " and a module path answers 1",
                {Init(), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(Lifecycle("initialise_newer_host", "initialise with any newer API version answers 1",
                            {Init({.apiVersion = INT32_MAX}), Start(), Cap(CAPTURE_OK)}));
  // The start after a refused initialise is still expected to give its usual answer, so only the
  // capture reveals that no host was bound.
  cases.push_back(Lifecycle(
      "refuse_old_host",
      "initialise with an API version below " + api + " answers -3, and nothing is captured after it",
      {Init({.apiVersion = kOld, .answers = C4D_MAIN_UNSUPPORTED_HOST}), Start(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle(
      "refuse_without_path",
      "initialise without a module path (p3 null) answers -3, and nothing is captured after it",
      {Init({.withPath = false, .answers = C4D_MAIN_UNSUPPORTED_HOST}), Start(), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle("start", "start (action 2) answers 1, and captures succeed after it",
                            {Init(), Cap(CAPTURE_NOT_READY), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("end", "end (action 3) answers 1, and every capture after it returns -1",
                {Init(), Start(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY), Cap(CAPTURE_NOT_READY)}));
  cases.push_back(Lifecycle("query", "action 4 answers 5",
                            {Act({.action = C4D_ACTION_QUERY, .answers = C4D_MAIN_QUERY_ANSWER})}));
  // The last id, 2,147,483,652, does not fit in 32 signed bits. Messages are sent both before and
  // after the start, so neither state may be changed by them.
  cases.push_back(Lifecycle("message", "a message (action 6) answers 1, whatever its id, and changes nothing",
                            {message(0), Cap(CAPTURE_NOT_READY), Init(), Start(), message(1), message(-1),
                             message(intptr_t{0x7FFFFFFF} + 5), Cap(CAPTURE_OK)}));
  // 0, 5 and 7 lie beside the known actions 1 to 4 and 6. The list runs once before the initialise
  // and again after the start, where it must neither start nor end the module.
  cases.push_back(Lifecycle(
      "unknown_actions", "any other action (0, 5, 7, negative, the extremes) answers -1 and changes nothing",
      {unknown(0), unknown(5), unknown(7), unknown(-1), unknown(INT32_MIN), unknown(INT32_MAX),
       Cap(CAPTURE_NOT_READY), Init(), Start(), unknown(0), unknown(5), unknown(7), unknown(-1),
       Cap(CAPTURE_OK)}));
  // The level goes to 2, the first end brings it to 1 and captures still succeed, and the second
  // brings it to 0.
  cases.push_back(
      Lifecycle("nested", "initialise twice and end once: still started; a second end ends the module",
                {Init(), Init(), Start(), End(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)}));
  // The level reaches 3, so two ends leave 1 and the capture still works; the third end stops it.
  // An old version or a missing path is refused only when it comes first.
  cases.push_back(
      Lifecycle("nested_initialise_binds_nothing",
                "a nested initialise answers 1 and reads nothing of the host it is given, an old one too",
                {Init(), Start(), Init({.apiVersion = kOld}), Init({.withPath = false}), Cap(CAPTURE_OK),
                 End(), End(), Cap(CAPTURE_OK), End(), Cap(CAPTURE_NOT_READY)}));
  // The refused call makes the level 1, so the good initialise after it is nested at 2 and binds
  // nothing. Two ends bring it back to 0, and only then does the next initialise take the host's
  // table.
  cases.push_back(Lifecycle(
      "refused_initialise_counts",
      "a refused initialise still counts in the nesting: the host ends once for it before a new "
      "initialise binds its table",
      {Init({.apiVersion = kOld, .answers = C4D_MAIN_UNSUPPORTED_HOST}), Init(), Start(),
       Cap(CAPTURE_NOT_READY), End(), Cap(CAPTURE_NOT_READY), End(), Init(), Start(), Cap(CAPTURE_OK)}));
  cases.push_back(
      Lifecycle("start_after_end", "a start after an end captures nothing (-1) until the next initialise",
                {Init(), Start(), End(), Start(), Cap(CAPTURE_NOT_READY), Init(), Start(), Cap(CAPTURE_OK)}));
  // The later initialise and start must work as usual, so the early start leaves nothing behind
  // that blocks them.
  cases.push_back(Lifecycle("start_without_initialise", "a start without an initialise captures nothing (-1)",
                            {Start(), Cap(CAPTURE_NOT_READY), Init(), Start(), Cap(CAPTURE_OK)}));
}

} // namespace mirelda::validate

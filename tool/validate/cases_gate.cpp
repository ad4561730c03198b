/*
 * Adds the cases in which a capture must be turned away because of when or where it is called:
 * before the start, after the end, or off the main thread. Each row of the table describes one
 * situation and its expected code, and CodeCaseOf turns it into a runnable case. Fields a row
 * leaves out keep CodeCase's defaults.
 */
#include "cases_gate.h"

#include <string>

#include "code_case.h"
#include "mirelda_viewport.h"

namespace mirelda::validate {

void AddGateCases(std::vector<Case> &cases) {
  const std::string untouched = ", sets outWidth and outHeight to 0 and leaves the buffer untouched";
  // The two "before_arguments" rows combine the gate with arguments that are wrong as well, so -1
  // shows that the gate was consulted first.
  const CodeCase rows[] = {
      {.name = "gate/not_started",
       .rule = "before the host starts the module the capture returns -1" + untouched,
       .expected = CAPTURE_NOT_READY,
       .state = host::ModuleState::kNotStarted},
      {.name = "gate/ended",
       .rule = "after the host ends the module the capture returns -1" + untouched,
       .expected = CAPTURE_NOT_READY,
       .state = host::ModuleState::kEnded},
      {.name = "gate/not_started_before_arguments",
       .rule = "not started is told before the arguments are looked at: null pointers and maxSize 0 still "
               "give -1",
       .expected = CAPTURE_NOT_READY,
       .state = host::ModuleState::kNotStarted,
       .maxSize = 0,
       .nullBuffer = true,
       .nullHeight = true},
      {.name = "gate/off_main_thread",
       .rule = "off the host's main thread the capture returns -1" + untouched,
       .expected = CAPTURE_NOT_READY,
       .offMainThread = true},
      {.name = "gate/off_main_thread_before_arguments",
       .rule =
           "off the main thread is told before the arguments are looked at: a null buffer, maxSize 0 and a "
           "negative bufferSize still give -1",
       .expected = CAPTURE_NOT_READY,
       .maxSize = 0,
       .bufferSize = -1,
       .nullBuffer = true,
       .offMainThread = true},
  };
  for (const CodeCase &row : rows) cases.push_back(CodeCaseOf(row));
}

} // namespace mirelda::validate

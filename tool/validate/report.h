// What the validator prints of a run and writes to its JUnit file: each case's line, in
// the listed order, and the JUnit XML of them all. Text the module had a hand in is made
// printable first, the same in both.
//
// Plain functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validate_cases.h"

namespace mirelda::validate {

// A case's verdict, as the report has it.
struct Result {
  // NotJudged: the validator's own trouble kept it from running or judging the case.
  enum Kind { Pass, Fail, Crash, Timeout, NotJudged } kind = Fail;
  std::string message; // for all but Pass: the report's text after "NAME: "
  double seconds = 0;
  bool ready = false;
};

// Text the module had a hand in, made safe to show on a terminal and in XML: a byte that
// is not part of a UTF-8 sequence, and every byte of a sequence that steers the terminal,
// as \xNN.
std::string Printable(const std::string &text);

// "PASS group/name", "FAIL group/name: MESSAGE", ...
std::string ReportLine(const Case &c, const Result &result);

// The JUnit XML of `cases` with their `results`, of the module at `modulePath` with
// `seed`, the run having taken `seconds`.
std::string JUnitReport(const std::vector<const Case *> &cases, const std::vector<Result> &results,
                        const std::string &modulePath, uint64_t seed, double seconds);

} // namespace mirelda::validate

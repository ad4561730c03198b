// The validator's cases: each one rule of the module's contract with the host and its
// callers, checked against a module loaded into a fresh emulated host. A case runs alone
// in its process (validate.cpp starts one per case), so it may leave the module in any
// state; it trusts nothing the module returns or points at.
//
// The list is made once, from the groups' files (cases_*.cpp), and never changes; a case
// runs on the main thread of its process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answer.h"

namespace mirelda::validate {

struct CaseContext {
  std::string modulePath; // UTF-8
  uint64_t seed = 0;      // for the cases drawn at random: their sizes, not their names
};

struct Case {
  std::string name; // "group/name", stable from release to release
  std::string rule; // the rule, as a sentence a user reads in the report
  // "" when the module keeps the rule; otherwise what it did instead. Only in the case's
  // own process: it loads the module.
  std::function<std::string(const CaseContext &)> run;

  std::string Group() const { return name.substr(0, name.find('/')); }
};

// Every case, in the order the report lists them: exports, lifecycle, gate, arguments,
// host, pixels, repeat.
const std::vector<Case> &ValidationCases();

// The seed the cases drawn at random use unless told otherwise.
constexpr uint64_t kDefaultSeed = 20230;

// Runs `c` in this process, which becomes the case's: its verdict, and an exception that
// ends it told apart as the module's (a Crash) or the validator's own (an Error). Once,
// after TakeAnswerChannel.
CaseAnswer RunCase(const Case &c, const CaseContext &context);

} // namespace mirelda::validate

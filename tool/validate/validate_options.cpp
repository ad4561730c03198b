/*
 * One table serves both the reading of the command line and the help, so an option's spelling,
 * description and check stay together. Each row's function tests a value, stores it in Options and
 * returns false to refuse it, with the reason in its last argument. Parse gives the table to the
 * shared parser, and HelpText sets its rows between a fixed head and tail. The two number readers
 * at the top take plain digits only, without sign, space or exponent.
 */
#include "validate_options.h"

#include "child_process.h"
#include "command_line.h"
#include "mirelda_viewport.h"

namespace mirelda::validate {

namespace {

constexpr char kCommandName[] = "mirelda-host validate";

// Writes value only on success, so a refused number leaves the caller's default in place. most
// must be 9 or more, since most - digit is unsigned and would wrap below that. Leading zeros count
// towards the 20 characters, the length of the largest 64-bit number.
bool ParseUnsigned(const std::string &text, uint64_t most, uint64_t &value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so the result can't wrap even when most is UINT64_MAX.
    // With most 64, "64" passes, as 6 is not above (64 - 4) / 10 = 6, and "65" is refused, as 6 is
    // above (64 - 5) / 10 = 5.
    if (result > (most - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Seconds, as digits with an optional fraction: "20", "2.5".
bool ParseSeconds(const std::string &text, double &seconds) {
  // Without a point, find gives npos and whole is the entire text. A second point ends up in
  // fraction, where ParseUnsigned refuses it.
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  uint64_t units = 0, part = 0;
  // Either side may be missing, but not both: ".5" is taken and "." is not. "5." is refused
  // further down, because a point must be followed by digits.
  if (whole.empty() && fraction.empty()) return false;
  if (!whole.empty() && !ParseUnsigned(whole, 1000000, units)) return false;
  if (point != std::string::npos &&
      (fraction.empty() || fraction.size() > 6 || !ParseUnsigned(fraction, 999999, part)))
    return false;
  // Scaled by the count of fraction digits, so leading zeros keep their weight: "2.05" gives part
  // 5 and scale 100, hence 2.05.
  double scale = 1;
  for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  seconds = static_cast<double>(units) + static_cast<double>(part) / scale;
  // The real range check, which refuses "0.0" and "86400.5"; the bound on whole above is only a
  // coarse one. seconds is already written by now, so it counts only when this returns true.
  return seconds > 0 && seconds <= kLongestTimeout;
}

using Option = tool::Option<Options>;

// A value's absence is said as "--NAME needs a value", and a path's as "needs a path"; a
// value not taken is said by the option itself.
const std::vector<Option> &OptionTable() {
  // Built on the first call, since the seed's description is put together at run time. The limits
  // and defaults for the timeout and jobs are typed into the texts by hand and must follow the
  // constants in the header; only the seed's default is taken from its constant.
  static const std::vector<Option> table = {
      {nullptr, "--module", "PATH", "a path", "",
       "the module library, default: " MIRELDA_MODULE_FILE_NAME "\n"
       "beside this tool, else in the folder above it (a release's\n"
       "plug-in folder)",
       [](const std::string &v, Options &o, std::string &why) {
         // Set before the test, so the reason is ready whenever the function returns false.
         why = "--module needs a path";
         o.modulePath = v;
         return !v.empty();
       }},
      {nullptr, "--list", nullptr, "", "", "print the names of the cases, one a line, and run none",
       [](const std::string &, Options &o, std::string &) { return o.list = true; }},
      {nullptr, "--only", "PATTERN", "a value", "",
       "only the cases whose names match PATTERN: * stands for\n"
       "any characters, ? for one (quote them from the shell);\n"
       "given more than once, the cases any of them match. A\n"
       "pattern that matches no case is refused",
       [](const std::string &v, Options &o, std::string &why) {
         why = "--only needs a pattern";
         // Appended, not assigned, so that repeated uses add up.
         o.patterns.push_back(v);
         return !v.empty();
       }},
      {nullptr, "--junit", "FILE", "a value", "",
       "also write the report as JUnit XML into FILE, whole or\n"
       "not at all: one testcase a case, its group as the\n"
       "classname",
       [](const std::string &v, Options &o, std::string &why) {
         why = "--junit needs a file";
         o.junitPath = v;
         return !v.empty();
       }},
      {nullptr, "--seed", "N", "a value", "",
       "the seed the pixels/random/ cases draw their sizes from,\n"
       "0 to 18446744073709551615, default " +
           std::to_string(kDefaultSeed) +
           "; the\n"
           "cases' names stay the same",
       [](const std::string &v, Options &o, std::string &why) {
         why = "--seed needs a number, 0 to 18446744073709551615";
         return ParseUnsigned(v, UINT64_MAX, o.seed);
       }},
      {nullptr, "--timeout", "SECONDS", "a value", "",
       "how long one case may run before it is stopped and\n"
       "counted as timed out, more than 0 and at most 86400,\n"
       "default 20",
       [](const std::string &v, Options &o, std::string &why) {
         why = "--timeout needs seconds, more than 0 and at most 86400 (e.g. 20 or 2.5)";
         return ParseSeconds(v, o.timeout);
       }},
      {nullptr, "--jobs", "N", "a value", "",
       "how many cases run at once, 1 to 64, default: the\n"
       "processors, at most 8",
       [](const std::string &v, Options &o, std::string &why) {
         why = "--jobs needs a number, 1 to 64";
         uint64_t jobs = 0;
         // Zero is refused here because in Options it means that no number was given. The bound of
         // kMostJobs also makes the cast to int below lossless.
         if (!ParseUnsigned(v, kMostJobs, jobs) || jobs < 1) return false;
         o.jobs = static_cast<int>(jobs);
         return true;
       }},
      // A case's process: the parent names its case and the channel it answers on.
      {nullptr, kRunCaseOption, "NAME", "a case's name", "", "",
       [](const std::string &v, Options &o, std::string &) {
         // Taken as it comes, with no check or reason of its own.
         o.runCase = v;
         return true;
       },
       false},
      {nullptr, kAnswerChannelOption, "CHANNEL", "a channel", "", "",
       [](const std::string &v, Options &o, std::string &) {
         o.answerChannel = v;
         return true;
       },
       false},
  };
  return table;
}

// A raw string, so that \xNN is printed as written and not read as an escape. It ends with the
// heading that the table's rows follow.
const char kHelpHead[] = R"(Usage: mirelda-host validate [options]

Checks a build of the module, case by case, against its contract with the host
and its callers: its exports and g_maxon, its answers to c4d_main, the capture's
checks and codes in their order, every fallible host call failed in turn, every
byte of the output against the validator's own model of the nearest rule,
nothing written past the output, and no host reference kept after a capture.
Each case runs in a process of its own, with everything the module starts, so
that a module that crashes or hangs fails only that case; what the module prints
is never taken for a verdict, and is shown with control characters and bytes
that are not UTF-8 as \xNN.

The report has a first line naming the module, then one line per case, in the
order --list gives:
  PASS NAME
  FAIL NAME: the rule: what the module did instead
  CRASH NAME: the signal or exception that ended the case's process
  TIMEOUT NAME
  ERROR NAME: the validator's own trouble, which says nothing of the module
and last
  validate: P passed, F failed, C crashed, T timed out
with ", E not judged" after it where there are ERROR lines.

Options
)";

// The line break right after the opening parenthesis is part of the text and sets this section off
// from the last option.
const char kHelpTail[] = R"(
Exit status
  0  every case passed
  1  a case failed, crashed or timed out
  2  usage or file error (an unknown option, a module file that is not there,
     a JUnit file that cannot be written), or the validator's own trouble (an
     ERROR line): nothing was run, or no verdict given and no JUnit file
     written
A TERM, INT or HUP ends every running case with all it started, and then the
validator, by that signal; the JUnit file is then not written.
)";

} // namespace

int Usage(const std::string &message) { return tool::UsageError(kCommandName, message); }

int Parse(int argc, char **argv, Options &options) {
  // HelpText is passed as a function, not as finished text.
  return tool::ParseOptions(kCommandName, HelpText, OptionTable(), argc, argv, options);
}

std::string HelpText() { return kHelpHead + tool::OptionsHelp(OptionTable()) + kHelpTail; }

} // namespace mirelda::validate

#include "validate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.h"
#include "validate_options.h"
#include "image_file.h"
#include "pending_file.h"
#include "loaded_module.h"
#include "utf8_path.h"
#include "validate_cases.h"

namespace mirelda::validate {
namespace {

// `*` any run of characters, `?` one, anything else itself; the whole name must match.
bool GlobMatches(const std::string &pattern, const std::string &name) {
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The process of one case: take its channel and secret before anything of the module is
// loaded, run the case, answer on the channel, and leave at once, so that nothing after the
// answer (the C library's exit handlers) can change it. Without a channel (a developer's
// run under a debugger) the answer goes to the standard output, with no secret, and no
// validator reads it.
[[noreturn]] void RunOneCase(const Options &options) {
  std::string secret;
  if (!OpenAnswerChannel(options.answerChannel, secret)) {
    std::fputs("mirelda-host validate: no answer channel ", stderr);
    std::fputs(options.answerChannel.c_str(), stderr);
    std::fputs("\n", stderr);
    std::_Exit(kExitUsage);
  }
  SetCaseSecret(secret);
  PrepareCaseProcess();
  const std::vector<Case> &cases = ValidationCases();
  const auto found =
      std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.name == options.runCase; });
  CaseAnswer answer{CaseAnswer::Error, "no case is named " + options.runCase};
  if (found != cases.end()) answer = RunCase(*found, CaseContext{options.modulePath, options.seed});
  WriteAnswer(CaseAnswerRecord(answer));
  std::_Exit(0);
}

// A case's secret: 32 hexadecimal digits from the system's random source, new for each
// case, known only to the validator and that case's process.
bool NewSecret(std::string &secret) {
  uint8_t bytes[16];
  if (!RandomBytes(bytes, sizeof(bytes))) return false;
  static const char hex[] = "0123456789abcdef";
  secret.clear();
  for (uint8_t byte : bytes) {
    secret += hex[byte >> 4];
    secret += hex[byte & 15];
  }
  return true;
}

struct Result {
  // NotJudged: the validator's own trouble kept it from running or judging the case.
  enum Kind { Pass, Fail, Crash, Timeout, NotJudged } kind = Fail;
  std::string message; // for all but Pass: the report's text after "NAME: "
  double seconds = 0;
  bool ready = false;
};

// The length of the whole, shortest UTF-8 sequence of a scalar value at `i`, with its
// value in `point`; 0 where the byte there starts none.
size_t Utf8Sequence(const std::string &text, size_t i, uint32_t &point) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    point = c;
    return 1;
  }
  const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (length == 0 || c > 0xF4 || i + length > text.size()) return 0;
  point = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3Fu);
  }
  if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) return 0;
  if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return 0;
  return length;
}

// A code point that moves a terminal's cursor, changes what it shows, or reorders the text
// around it: the C0 and C1 controls, DEL, line and paragraph separators, and the marks and
// embeddings of bidirectional text.
bool Steers(uint32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x200E || point == 0x200F ||
         (point >= 0x2028 && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0xFEFF;
}

// Text the module had a hand in, made safe to show on a terminal and in XML: a byte that
// is not part of a UTF-8 sequence, and every byte of a sequence that steers the terminal,
// as \xNN. Report and JUnit file show the same text.
std::string Printable(const std::string &text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    const size_t length = Utf8Sequence(text, i, point);
    if (length > 0 && !Steers(point)) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
    i += std::max<size_t>(length, 1);
  }
  return out;
}

// Text as XML 1.0 takes it: markup escaped, control characters (which XML cannot hold even
// escaped) and bytes that are not UTF-8 shown as U+FFFD.
std::string XmlText(const std::string &text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t point = 0;
    size_t length = Utf8Sequence(text, i, point);
    if (length == 1) {
      switch (point) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        out += point < 0x20 && point != '\t' && point != '\n' && point != '\r' ? kReplacement
                                                                               : std::string(1, text[i]);
      }
    } else if (length == 0 || point == 0xFFFE || point == 0xFFFF) {
      out += kReplacement; // one a byte
      length = 1;
    } else {
      out.append(text, i, length);
    }
    i += std::max<size_t>(length, 1);
  }
  return out;
}

// The last line of what a process printed, for a report of how it ended on its own.
std::string LastLine(const std::string &output) {
  size_t end = output.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return "";
  const size_t start = output.find_last_of('\n', end);
  std::string line = output.substr(start == std::string::npos ? 0 : start + 1,
                                   end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

Result Judge(const Case &c, const ChildRun &run, const std::string &secret, double timeout) {
  Result result;
  result.seconds = run.seconds;
  switch (run.end) {
  case ChildRun::End::TimedOut: {
    result.kind = Result::Timeout;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", timeout);
    result.message = std::string("no answer within ") + seconds + " s; stopped";
    break;
  }
  case ChildRun::End::Crashed:
    result.kind = Result::Crash;
    result.message = run.crash;
    break;
  case ChildRun::End::NotRun:
    result.kind = Result::NotJudged;
    result.message = "the validator could not run the case: " + run.crash;
    break;
  case ChildRun::End::Exited: {
    // Only the channel answers, and only with this case's secret: whatever the process
    // printed is the module's, and never a verdict.
    CaseAnswer answer;
    if (run.exitCode == 0 && ParseCaseAnswer(run.answer, secret, answer)) {
      switch (answer.kind) {
      case CaseAnswer::Pass: result.kind = Result::Pass; break;
      case CaseAnswer::Fail:
        result.kind = Result::Fail;
        result.message = c.rule + ": " + answer.text;
        break;
      case CaseAnswer::Crash:
        result.kind = Result::Crash;
        result.message = answer.text;
        break;
      case CaseAnswer::Error:
        result.kind = Result::NotJudged;
        result.message = answer.text;
        break;
      }
    } else if (!run.answer.empty()) {
      result.kind = Result::Fail;
      result.message = c.rule + ": the case's answer channel holds what the validator did not write there, "
                                "so the module wrote into it";
    } else {
      result.kind = Result::Crash;
      const std::string last = LastLine(run.output);
      result.message = "the process exited with status " + std::to_string(run.exitCode) +
                       " before the case ended" + (last.empty() ? "" : "; its last output: " + last);
    }
    break;
  }
  }
  result.message = Printable(result.message);
  return result;
}

std::string ReportLine(const Case &c, const Result &result) {
  switch (result.kind) {
  case Result::Pass: return "PASS " + c.name;
  case Result::Fail: return "FAIL " + c.name + ": " + result.message;
  case Result::Crash: return "CRASH " + c.name + ": " + result.message;
  case Result::Timeout: return "TIMEOUT " + c.name;
  case Result::NotJudged: return "ERROR " + c.name + ": " + result.message;
  }
  return "";
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", seconds);
  return text;
}

std::string JUnitReport(const std::vector<const Case *> &cases, const std::vector<Result> &results,
                        const Options &options, double seconds) {
  int failures = 0, errors = 0;
  for (const Result &result : results) {
    failures += result.kind == Result::Fail;
    errors += result.kind == Result::Crash || result.kind == Result::Timeout;
  }
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" time=\"" + Seconds(seconds) + "\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"mirelda-host validate\"" + counts + ">\n";
  xml += "  <testsuite name=\"mirelda-host validate\"" + counts + " skipped=\"0\">\n";
  xml += "    <properties>\n";
  xml += "      <property name=\"module\" value=\"" + XmlText(options.modulePath) + "\"/>\n";
  xml += "      <property name=\"seed\" value=\"" + std::to_string(options.seed) + "\"/>\n";
  xml += "    </properties>\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = *cases[i];
    const Result &result = results[i];
    const std::string group = c.Group();
    const std::string name = c.name.size() > group.size() ? c.name.substr(group.size() + 1) : c.name;
    xml += "    <testcase classname=\"" + XmlText(group) + "\" name=\"" + XmlText(name) + "\" time=\"" +
           Seconds(result.seconds) + "\"";
    if (result.kind == Result::Pass) {
      xml += "/>\n";
      continue;
    }
    const char *element = result.kind == Result::Fail ? "failure" : "error";
    const char *type = result.kind == Result::Fail    ? "FAIL"
                       : result.kind == Result::Crash ? "CRASH"
                                                      : "TIMEOUT";
    const std::string message = XmlText(result.message);
    xml += ">\n      <" + std::string(element) + " type=\"" + type + "\" message=\"" + message + "\">" +
           message + "</" + element + ">\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

// The arguments that make a child of this program run one case as this run would.
std::vector<std::string> ChildArguments(const Options &options, const Case &c) {
  return {"validate",     "--module", options.modulePath, "--seed", std::to_string(options.seed),
          kRunCaseOption, c.name};
}

} // namespace

int Validate(int argc, char **argv) {
  Options options;
  if (const int status = Parse(argc, argv, options); status != 0) return status < 0 ? kExitPassed : status;
  if (options.modulePath.empty()) options.modulePath = host::DefaultModulePath();
  if (!options.runCase.empty()) RunOneCase(options);

  const std::vector<Case> &all = ValidationCases();
  std::vector<const Case *> cases;
  for (const Case &c : all)
    if (options.patterns.empty() || std::any_of(options.patterns.begin(), options.patterns.end(),
                                                [&](const std::string &p) { return GlobMatches(p, c.name); }))
      cases.push_back(&c);
  for (const std::string &pattern : options.patterns)
    if (std::none_of(all.begin(), all.end(), [&](const Case &c) { return GlobMatches(pattern, c.name); }))
      return Usage("--only " + pattern + " matches no case (see --list)");
  if (options.list) {
    for (const Case *c : cases) std::cout << c->name << "\n";
    return kExitPassed;
  }

  std::error_code failure;
  if (!std::filesystem::is_regular_file(PathFromUtf8(options.modulePath), failure))
    return Usage("no module file " + options.modulePath);
  // A report written over the module would replace what it reports on.
  if (!options.junitPath.empty())
    if (const std::string shared =
            tool::SharedFileError({{"--junit", options.junitPath}}, {{"--module", options.modulePath}});
        !shared.empty())
      return Usage(shared);
  // A JUnit name that cannot be written stops the run at once; the file itself is made
  // only once every case has ended, so that a run stopped on the way leaves none of it.
  std::string error;
  if (!options.junitPath.empty()) {
    tool::PendingFile junit;
    const bool writable = junit.Open(options.junitPath, error);
    junit.Discard();
    if (!writable) {
      std::cerr << "mirelda-host validate: " << error << "\n";
      return kExitUsage;
    }
  }

  EndChildrenOnStop();
  std::cout << "validate: " << cases.size() << (cases.size() == 1 ? " case" : " cases") << " of "
            << Printable(options.modulePath) << ", seed " << options.seed << "\n"
            << std::flush;
  const auto started = std::chrono::steady_clock::now();
  std::vector<Result> results(cases.size());
  std::mutex mutex;
  std::condition_variable ended;
  std::atomic<size_t> next{0};
  int jobs = options.jobs;
  if (jobs == 0) jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), std::max<size_t>(cases.size(), 1)));
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) {
        Result result;
        std::string secret;
        if (NewSecret(secret)) {
          const ChildRun run = RunThisProgram(ChildArguments(options, *cases[i]), secret, options.timeout);
          result = Judge(*cases[i], run, secret, options.timeout);
        } else {
          result.kind = Result::NotJudged;
          result.message =
              "the validator could not run the case: the system gave no random bytes for its secret";
        }
        const std::lock_guard<std::mutex> hold(mutex);
        results[i] = std::move(result);
        results[i].ready = true;
        ended.notify_all();
      }
    });
  // In the listed order, each as soon as it and every one before it has ended.
  int counts[5] = {};
  for (size_t i = 0; i < cases.size(); ++i) {
    std::unique_lock<std::mutex> hold(mutex);
    ended.wait(hold, [&] { return results[i].ready; });
    const Result result = results[i];
    hold.unlock();
    ++counts[result.kind];
    std::cout << ReportLine(*cases[i], result) << "\n" << std::flush;
  }
  for (std::thread &worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "validate: " << counts[Result::Pass] << " passed, " << counts[Result::Fail] << " failed, "
            << counts[Result::Crash] << " crashed, " << counts[Result::Timeout] << " timed out";
  if (counts[Result::NotJudged] > 0) {
    // No verdict on the module: its report stops short of one, and no JUnit file says one.
    std::cout << ", " << counts[Result::NotJudged] << " not judged\n" << std::flush;
    std::cerr
        << "mirelda-host validate: " << counts[Result::NotJudged]
        << (counts[Result::NotJudged] == 1 ? " case was" : " cases were")
        << " not judged, through the validator's own trouble (the ERROR lines): no verdict on the module"
        << (options.junitPath.empty() ? "" : ", and no JUnit file written") << "\n";
    return kExitUsage;
  }
  std::cout << "\n" << std::flush;

  const bool allPassed = counts[Result::Pass] == static_cast<int>(cases.size());
  if (!options.junitPath.empty()) {
    // Whole or not at all: a stop that comes while the file is put in place waits for it.
    const StopsHeld held;
    tool::PendingFile junit;
    const std::string xml = JUnitReport(cases, results, options, seconds);
    bool written = junit.Open(options.junitPath, error);
    if (written) {
      junit.Write(xml.data(), xml.size());
      written = junit.Commit(error);
    }
    if (!written) {
      std::cerr << "mirelda-host validate: " << error << "\n";
      return kExitUsage;
    }
  }
  return allPassed ? kExitPassed : kExitNotPassed;
}

} // namespace mirelda::validate

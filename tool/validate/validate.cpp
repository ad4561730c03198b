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

#include "answer.h"
#include "child_process.h"
#include "validate_options.h"
#include "image_file.h"
#include "pending_file.h"
#include "loaded_module.h"
#include "report.h"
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
  if (!TakeAnswerChannel(options.answerChannel)) {
    std::fputs("mirelda-host validate: no answer channel ", stderr);
    std::fputs(options.answerChannel.c_str(), stderr);
    std::fputs("\n", stderr);
    std::_Exit(tool::kExitUsage);
  }
  PrepareCaseProcess();
  const std::vector<Case> &cases = ValidationCases();
  const auto found =
      std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.name == options.runCase; });
  CaseAnswer answer{CaseAnswer::Error, "no case is named " + options.runCase};
  if (found != cases.end()) answer = RunCase(*found, CaseContext{options.modulePath, options.seed});
  SendAnswer(answer);
  std::_Exit(0);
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
    switch (ReadChannel(run.answer, run.exitCode, secret, answer)) {
    case ChannelReading::Answered:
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
      break;
    case ChannelReading::Forged:
      result.kind = Result::Fail;
      result.message = c.rule + ": the case's answer channel holds what the validator did not write there, "
                                "so the module wrote into it";
      break;
    case ChannelReading::Silent: {
      result.kind = Result::Crash;
      const std::string last = LastLine(run.output);
      result.message = "the process exited with status " + std::to_string(run.exitCode) +
                       " before the case ended" + (last.empty() ? "" : "; its last output: " + last);
      break;
    }
    }
    break;
  }
  }
  result.message = Printable(result.message);
  return result;
}

// The arguments that make a child of this program run one case as this run would.
std::vector<std::string> ChildArguments(const Options &options, const Case &c) {
  return {"validate",     "--module", options.modulePath, "--seed", std::to_string(options.seed),
          kRunCaseOption, c.name};
}

} // namespace

int Validate(int argc, char **argv) {
  Options options;
  if (const int status = Parse(argc, argv, options); status != 0)
    return status == tool::kHelpShown ? tool::kExitDone : status;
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
    return tool::kExitDone;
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
      return tool::kExitUsage;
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
    return tool::kExitUsage;
  }
  std::cout << "\n" << std::flush;

  const bool allPassed = counts[Result::Pass] == static_cast<int>(cases.size());
  if (!options.junitPath.empty()) {
    // Whole or not at all: a stop that comes while the file is put in place waits for it.
    const StopsHeld held;
    tool::PendingFile junit;
    const std::string xml = JUnitReport(cases, results, options.modulePath, options.seed, seconds);
    bool written = junit.Open(options.junitPath, error);
    if (written) {
      junit.Write(xml.data(), xml.size());
      written = junit.Commit(error);
    }
    if (!written) {
      std::cerr << "mirelda-host validate: " << error << "\n";
      return tool::kExitUsage;
    }
  }
  return allPassed ? tool::kExitDone : tool::kExitFailed;
}

} // namespace mirelda::validate

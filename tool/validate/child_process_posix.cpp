#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "child_process.h"

extern char **environ;

namespace mirelda::validate {
namespace {

std::string SignalText(int signal) {
  const char *name = nullptr;
  switch (signal) {
  case SIGSEGV: name = "SIGSEGV"; break;
  case SIGBUS: name = "SIGBUS"; break;
  case SIGABRT: name = "SIGABRT"; break;
  case SIGFPE: name = "SIGFPE"; break;
  case SIGILL: name = "SIGILL"; break;
  case SIGTRAP: name = "SIGTRAP"; break;
  case SIGKILL: name = "SIGKILL"; break;
  case SIGTERM: name = "SIGTERM"; break;
  case SIGPIPE: name = "SIGPIPE"; break;
  case SIGSYS: name = "SIGSYS"; break;
  default: break;
  }
  return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

// A file no name leads to, which the child writes and the parent reads after it ended: no
// pipe to keep drained while waiting, and nothing left behind however the child ends. In
// memory where the system has it, so that no folder (a TMPDIR that is not there) stands
// in the way.
int AnonymousFile() {
  const int memory = memfd_create("mirelda-validate", MFD_CLOEXEC);
  if (memory >= 0) return memory;
  const char *folder = std::getenv("TMPDIR");
  std::string name =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/mirelda-validate-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0 && folder != nullptr) {
    name = "/tmp/mirelda-validate-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
  }
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// At most the last `most` bytes of what the child wrote, or the first `most` when `first`.
std::string ReadBack(int fd, off_t most, bool first) {
  std::string text;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, first || size <= most ? 0 : size - most, SEEK_SET) < 0) return text;
  char chunk[65536];
  while (text.size() < static_cast<size_t>(most)) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  if (text.size() > static_cast<size_t>(most)) text.resize(static_cast<size_t>(most));
  return text;
}

// The channel's ends as a child has them: the briefing to read, the answer to write.
constexpr int kBriefingFd = 3;
constexpr int kAnswerFd = 4;
// Where the parent keeps the ends it hands over, above any number the child's file
// actions set, so that no action overwrites an end another one still reads.
constexpr int kHandedFdsFrom = 5;

// The process groups of the running children, for a stop to end: 0 where none runs.
constexpr int kMostChildren = 128;
std::atomic<pid_t> g_groups[kMostChildren];

int HoldGroupSlot() {
  for (;;)
    for (int i = 0; i < kMostChildren; ++i) {
      pid_t none = 0;
      // -1: taken, not yet started.
      if (g_groups[i].compare_exchange_strong(none, -1)) return i;
    }
}

void OnStop(int signal) {
  const int saved = errno;
  for (std::atomic<pid_t> &group : g_groups)
    if (const pid_t pid = group.load(); pid > 0) kill(-pid, SIGKILL);
  // Then the end the signal would have brought, once this handler returns.
  std::signal(signal, SIG_DFL);
  raise(signal);
  errno = saved;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// What the signal handler reads: set before the guarded call, read only in the handler.
struct WriteReport {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> bytes{0};
  char before[1024] = {};
  char after[1024] = {};
  size_t beforeLength = 0, afterLength = 0;
} g_reports[2];

int g_answerFd = -1;

void WriteAll(int fd, const char *text, size_t length) {
  while (length > 0) {
    const ssize_t done = write(fd, text, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    length -= static_cast<size_t>(done);
  }
}

void OnFault(int signal, siginfo_t *info, void *) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (const WriteReport &report : g_reports) {
    const uintptr_t start = report.start.load();
    if (start == 0 || address < start || address - start >= report.bytes.load()) continue;
    // Only async-signal-safe calls from here: the message is made of prepared text and
    // the offset written out by hand.
    char digits[24];
    size_t n = 0;
    uintptr_t offset = address - start;
    do {
      digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + offset % 10);
      offset /= 10;
    } while (offset != 0);
    WriteAll(g_answerFd, report.before, report.beforeLength);
    WriteAll(g_answerFd, digits + sizeof(digits) - n, n);
    WriteAll(g_answerFd, report.after, report.afterLength);
    _exit(0);
  }
  // Any other fault is the crash it is: with the default action back, the faulting
  // instruction runs again and ends the process by this signal.
  std::signal(signal, SIG_DFL);
}

// A process the module forks dies with the case's process, as that one dies with the
// validator: a fork's child does not keep its parent's death signal.
void DieWithParent() { prctl(PR_SET_PDEATHSIG, SIGKILL); }

} // namespace

size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

ChildRun RunThisProgram(const std::vector<std::string> &arguments, const std::string &briefing,
                        double timeoutSeconds) {
  ChildRun run;
  int out = -1, answer = -1, briefingEnds[2] = {-1, -1}, handedBriefing = -1, handedAnswer = -1;
  auto closeAll = [&] {
    for (int fd : {out, answer, briefingEnds[0], briefingEnds[1], handedBriefing, handedAnswer})
      if (fd >= 0) close(fd);
  };
  out = AnonymousFile();
  answer = AnonymousFile();
  if (out < 0 || answer < 0 || pipe2(briefingEnds, O_CLOEXEC) != 0 ||
      (handedBriefing = fcntl(briefingEnds[0], F_DUPFD_CLOEXEC, kHandedFdsFrom)) < 0 ||
      (handedAnswer = fcntl(answer, F_DUPFD_CLOEXEC, kHandedFdsFrom)) < 0) {
    run.crash = std::string("cannot make the case's output and answer channel: ") + std::strerror(errno);
    closeAll();
    return run;
  }
  // The briefing is a few bytes, well within what a pipe holds: written whole now, and the
  // writing end closed, so that the child reads it to its end.
  WriteAll(briefingEnds[1], briefing.data(), briefing.size());
  close(briefingEnds[1]);
  briefingEnds[1] = -1;

  const std::string parent = std::to_string(getpid());
  std::vector<std::string> words{"mirelda-host"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.push_back(kAnswerChannelOption);
  words.push_back(std::to_string(kBriefingFd) + "," + std::to_string(kAnswerFd) + "," + parent);
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, handedBriefing, kBriefingFd);
  posix_spawn_file_actions_adddup2(&actions, handedAnswer, kAnswerFd);
  // A group of its own, which everything the module forks joins; the stop signals as the
  // system has them, none blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : kStopSignals) sigaddset(&defaults, signal);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int slot = HoldGroupSlot();
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(handedBriefing);
  close(handedAnswer);
  close(briefingEnds[0]);
  handedBriefing = handedAnswer = briefingEnds[0] = -1;
  if (spawned != 0) {
    g_groups[slot].store(0);
    run.crash = std::string("cannot start the case's process: ") + std::strerror(spawned);
    closeAll();
    return run;
  }
  g_groups[slot].store(pid);

  const auto limit = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timeoutSeconds));
  auto pause = std::chrono::microseconds(500);
  bool lost = false;
  for (;;) {
    // Ended, but not yet collected: until it is, its process group's number is not given to
    // another, and what the module left in the group can still be ended by it.
    siginfo_t info{};
    const int waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited == 0 && info.si_pid == pid) break;
    if (waited < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= limit) {
      run.end = ChildRun::End::TimedOut;
      break;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  // The case is over, however it ended: nothing it started outlives it.
  kill(-pid, SIGKILL);
  g_groups[slot].store(0);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (lost) {
    run.end = ChildRun::End::NotRun;
    run.crash = std::string("lost the case's process: ") + std::strerror(errno);
  } else if (run.end != ChildRun::End::TimedOut) {
    if (WIFSIGNALED(status)) {
      run.end = ChildRun::End::Crashed;
      run.crash = SignalText(WTERMSIG(status));
    } else {
      run.end = ChildRun::End::Exited;
      run.exitCode = WEXITSTATUS(status);
    }
  }
  run.output = ReadBack(out, 4 << 20, false);
  run.answer = ReadBack(answer, 64 << 10, true);
  closeAll();
  return run;
}

void EndChildrenOnStop() {
  struct sigaction action {};
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kStopSignals) {
    // A signal the program was started ignoring stays ignored, as a shell's nohup asks.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}
int g_stopsHeld = 0;
} // namespace

StopsHeld::StopsHeld() {
  const sigset_t set = StopSet();
  if (g_stopsHeld++ == 0) pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopsHeld::~StopsHeld() {
  const sigset_t set = StopSet();
  if (--g_stopsHeld == 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool RandomBytes(void *out, size_t bytes) {
  auto *to = static_cast<uint8_t *>(out);
  while (bytes > 0) {
    const ssize_t got = getrandom(to, bytes, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    bytes -= static_cast<size_t>(got);
  }
  return true;
}

bool OpenAnswerChannel(const std::string &value, std::string &briefing) {
  briefing.clear();
  if (value.empty()) {
    g_answerFd = STDOUT_FILENO;
    return true;
  }
  // "BRIEFING,ANSWER,PARENT", three decimal numbers and nothing else.
  int briefingFd = -1, answerFd = -1;
  long long parent = 0;
  const char *at = value.data(), *const end = value.data() + value.size();
  auto number = [&](auto &into, char after) {
    const std::from_chars_result read = std::from_chars(at, end, into);
    if (read.ec != std::errc()) return false;
    if (after == '\0') return read.ptr == end;
    if (read.ptr == end || *read.ptr != after) return false;
    at = read.ptr + 1;
    return true;
  };
  if (!number(briefingFd, ',') || !number(answerFd, ',') || !number(parent, '\0') || briefingFd < 0 ||
      answerFd < 0)
    return false;
  // Dies with the validator; and if the validator is gone already, at once.
  DieWithParent();
  if (static_cast<long long>(getppid()) != parent) _exit(1);
  briefing.clear();
  char chunk[256];
  for (;;) {
    const ssize_t got = read(briefingFd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    briefing.append(chunk, static_cast<size_t>(got));
    if (briefing.size() > 4096) return false;
  }
  close(briefingFd);
  // Not handed to any program the module runs.
  if (fcntl(answerFd, F_SETFD, FD_CLOEXEC) != 0) return false;
  g_answerFd = answerFd;
  return true;
}

void WriteAnswer(const std::string &answer) { WriteAll(g_answerFd, answer.data(), answer.size()); }

void PrepareCaseProcess() {
  pthread_atfork(nullptr, nullptr, &DieWithParent);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Its own stack, so that a module that overran the thread's stack still gets its fault
  // told apart from a write into a guard page.
  static char alternate[1 << 16];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof(alternate);
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

void ArmWriteReport(int slot, const void *start, size_t bytes, const std::string &beforeOffset,
                    const std::string &afterOffset) {
  WriteReport &report = g_reports[slot];
  report.start.store(0);
  report.beforeLength = beforeOffset.copy(report.before, sizeof(report.before));
  report.afterLength = afterOffset.copy(report.after, sizeof(report.after));
  report.bytes.store(bytes);
  report.start.store(reinterpret_cast<uintptr_t>(start));
}

void DisarmWriteReport(int slot) { g_reports[slot].start.store(0); }

bool CopyIfReadable(const void *address, void *out, size_t bytes) {
  // The kernel reads the range on the module's behalf: a write from memory that is not
  // mapped, or not readable, fails with EFAULT instead of faulting here.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const auto *from = static_cast<const char *>(address);
  auto *to = static_cast<char *>(out);
  bool readable = true;
  while (readable && bytes > 0) {
    const size_t chunk = bytes < 4096 ? bytes : 4096;
    const ssize_t written = write(ends[1], from, chunk);
    if (written <= 0) {
      readable = false;
      break;
    }
    ssize_t got = 0;
    while (got < written) {
      const ssize_t n = read(ends[0], to + got, static_cast<size_t>(written - got));
      if (n <= 0) break;
      got += n;
    }
    readable = got == written && static_cast<size_t>(written) == chunk;
    from += chunk;
    to += chunk;
    bytes -= chunk;
  }
  close(ends[0]);
  close(ends[1]);
  return readable;
}

} // namespace mirelda::validate

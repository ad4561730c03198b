#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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
// pipe to keep drained while waiting, and nothing left behind however the child ends.
int AnonymousFile() {
  const char *folder = std::getenv("TMPDIR");
  std::string name =
      std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/mirelda-validate-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// The last few megabytes of what the child wrote: its answer comes last, after whatever
// the module printed.
std::string ReadBack(int fd) {
  constexpr off_t kMostKept = 4 << 20;
  std::string text;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0 || lseek(fd, size > kMostKept ? size - kMostKept : 0, SEEK_SET) < 0) return text;
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// What the signal handler reads: set before the guarded call, read only in the handler.
struct GuardReport {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> bytes{0};
  char before[1024] = {};
  char after[1024] = {};
  size_t beforeLength = 0, afterLength = 0;
} g_guard;

void WriteAll(const char *text, size_t length) {
  while (length > 0) {
    const ssize_t done = write(STDOUT_FILENO, text, length);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    length -= static_cast<size_t>(done);
  }
}

void OnFault(int signal, siginfo_t *info, void *) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t start = g_guard.start.load();
  if (start != 0 && address >= start && address - start < g_guard.bytes.load()) {
    // Only async-signal-safe calls from here: the message is made of prepared text and
    // the offset written out by hand.
    char digits[24];
    size_t n = 0;
    uintptr_t offset = address - start;
    do {
      digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + offset % 10);
      offset /= 10;
    } while (offset != 0);
    WriteAll(g_guard.before, g_guard.beforeLength);
    WriteAll(digits + sizeof(digits) - n, n);
    WriteAll(g_guard.after, g_guard.afterLength);
    WriteAll("\n", 1);
    _exit(0);
  }
  // Any other fault is the crash it is: with the default action back, the faulting
  // instruction runs again and ends the process by this signal.
  std::signal(signal, SIG_DFL);
}

} // namespace

size_t PageBytes() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

ChildRun RunThisProgram(const std::vector<std::string> &arguments, double timeoutSeconds) {
  ChildRun run;
  const int out = AnonymousFile();
  if (out < 0) {
    run.crash = std::string("cannot make a file for the case's output: ") + std::strerror(errno);
    return run;
  }
  std::vector<std::string> words{"mirelda-host"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.crash = std::string("cannot start the case's process: ") + std::strerror(spawned);
    close(out);
    return run;
  }

  const auto limit = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(timeoutSeconds));
  int status = 0;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) {
      run.crash = std::string("lost the case's process: ") + std::strerror(errno);
      close(out);
      return run;
    }
    if (std::chrono::steady_clock::now() >= limit) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      run.end = ChildRun::End::TimedOut;
      break;
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (run.end != ChildRun::End::TimedOut) {
    if (WIFSIGNALED(status)) {
      run.end = ChildRun::End::Crashed;
      run.crash = SignalText(WTERMSIG(status));
    } else {
      run.end = ChildRun::End::Exited;
      run.exitCode = WEXITSTATUS(status);
    }
  }
  run.output = ReadBack(out);
  close(out);
  return run;
}

void PrepareCaseProcess() {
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

void ArmGuardReport(const uint8_t *start, size_t bytes, const std::string &line) {
  const std::string marker = "{offset}";
  const size_t at = line.find(marker);
  const std::string before = line.substr(0, at);
  const std::string after = at == std::string::npos ? "" : line.substr(at + marker.size());
  g_guard.beforeLength = before.copy(g_guard.before, sizeof(g_guard.before));
  g_guard.afterLength = after.copy(g_guard.after, sizeof(g_guard.after));
  g_guard.bytes.store(bytes);
  g_guard.start.store(reinterpret_cast<uintptr_t>(start));
}

void DisarmGuardReport() { g_guard.start.store(0); }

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

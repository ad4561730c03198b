#define _CRT_RAND_S // rand_s, from the system's own random source
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "child_process.h"
#include "utf8_path.h"

namespace mirelda::validate {
namespace {

std::string ExceptionText(DWORD code) {
  const char *name = nullptr;
  switch (code) {
  case EXCEPTION_ACCESS_VIOLATION: name = "access violation"; break;
  case EXCEPTION_STACK_OVERFLOW: name = "stack overflow"; break;
  case EXCEPTION_INT_DIVIDE_BY_ZERO: name = "integer division by zero"; break;
  case EXCEPTION_ILLEGAL_INSTRUCTION: name = "illegal instruction"; break;
  case EXCEPTION_PRIV_INSTRUCTION: name = "privileged instruction"; break;
  case EXCEPTION_IN_PAGE_ERROR: name = "page error"; break;
  case EXCEPTION_BREAKPOINT: name = "breakpoint"; break;
  case 0xC0000409: name = "stack buffer overrun"; break;
  case 0xC0000374: name = "heap corruption"; break;
  default: break;
  }
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08lX", static_cast<unsigned long>(code));
  return std::string("exception ") + hex + (name ? std::string(" (") + name + ")" : "");
}

// An exit code that is an exception's status: what the unhandled-exception filter below,
// or Windows itself, ends a crashed process with.
bool IsExceptionCode(DWORD code) { return code >= 0xC0000000u || code == EXCEPTION_BREAKPOINT; }

// One argument as CommandLineToArgvW reads it back: quoted, its quotes escaped, and the
// backslashes before a quote doubled.
void AppendQuoted(std::wstring &line, const std::wstring &argument) {
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// A child inherits every inheritable handle of the moment it is made: each output file is
// inheritable only while its own child is being made, one at a time.
std::mutex g_spawning;

struct WriteReport {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> bytes{0};
  std::string beforeOffset, afterOffset;
} g_reports[2];

HANDLE g_answer = nullptr;

void WriteAllTo(HANDLE handle, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS *pointers) {
  const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2 ||
      record->ExceptionInformation[0] != 1) // 1: a write
    return EXCEPTION_CONTINUE_SEARCH;
  const uintptr_t address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
  for (const WriteReport &report : g_reports) {
    const uintptr_t start = report.start.load();
    if (start == 0 || address < start || address - start >= report.bytes.load()) continue;
    WriteAllTo(g_answer, report.beforeOffset + std::to_string(address - start) + report.afterOffset);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// The job of each running child, for a console's stop to end: null where none runs.
constexpr int kMostChildren = 128;
std::atomic<HANDLE> g_jobs[kMostChildren];
std::mutex g_stopping; // held while a stop waits, and while stops are held

int HoldJobSlot() {
  for (;;)
    for (int i = 0; i < kMostChildren; ++i) {
      HANDLE none = nullptr;
      if (g_jobs[i].compare_exchange_strong(none, INVALID_HANDLE_VALUE)) return i;
    }
}

BOOL WINAPI OnConsoleStop(DWORD) {
  // Waits for a file being put in place; then the jobs go, and the default handler ends
  // the program.
  const std::lock_guard<std::mutex> hold(g_stopping);
  for (std::atomic<HANDLE> &job : g_jobs)
    if (HANDLE handle = job.load(); handle != nullptr && handle != INVALID_HANDLE_VALUE)
      TerminateJobObject(handle, 1);
  return FALSE;
}

// Reads what a file holds from `from` on, at most `most` bytes.
std::string ReadFrom(HANDLE file, LONGLONG most, bool first) {
  std::string text;
  LARGE_INTEGER size{}, from{};
  GetFileSizeEx(file, &size);
  from.QuadPart = first || size.QuadPart <= most ? 0 : size.QuadPart - most;
  SetFilePointerEx(file, from, nullptr, FILE_BEGIN);
  char chunk[65536];
  DWORD got = 0;
  while (text.size() < static_cast<size_t>(most) && ReadFile(file, chunk, sizeof(chunk), &got, nullptr) &&
         got > 0)
    text.append(chunk, got);
  if (text.size() > static_cast<size_t>(most)) text.resize(static_cast<size_t>(most));
  return text;
}

// A file of the system's temporary folder that is removed once its last handle is closed,
// however its process ends.
HANDLE TemporaryFile() {
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"mhv", 0, name) == 0)
    return INVALID_HANDLE_VALUE;
  HANDLE file =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) DeleteFileW(name);
  return file;
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS *pointers) {
  // Ended by its own code at once: no debugger is started, no report is made, and the
  // parent reads the exception from the exit code.
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

size_t PageBytes() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

ChildRun RunThisProgram(const std::vector<std::string> &arguments, const std::string &briefing,
                        double timeoutSeconds) {
  ChildRun run;
  wchar_t program[32768];
  const DWORD length = GetModuleFileNameW(nullptr, program, sizeof(program) / sizeof(program[0]));
  if (length == 0 || length >= sizeof(program) / sizeof(program[0])) {
    run.crash = "cannot find this program's own file";
    return run;
  }
  HANDLE out = INVALID_HANDLE_VALUE, answer = INVALID_HANDLE_VALUE, briefingRead = nullptr,
         briefingWrite = nullptr, job = nullptr;
  auto closeAll = [&] {
    for (HANDLE handle : {out, answer, briefingRead, briefingWrite, job})
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  };
  out = TemporaryFile();
  answer = TemporaryFile();
  if (out == INVALID_HANDLE_VALUE || answer == INVALID_HANDLE_VALUE) {
    run.crash = "cannot make a file for the case's output (error " + std::to_string(GetLastError()) + ")";
    closeAll();
    return run;
  }
  // Written whole now, and the writing end closed, so that the child reads it to its end.
  if (!CreatePipe(&briefingRead, &briefingWrite, nullptr, 0)) {
    run.crash = "cannot make the case's answer channel (error " + std::to_string(GetLastError()) + ")";
    closeAll();
    return run;
  }
  WriteAllTo(briefingWrite, briefing);
  CloseHandle(briefingWrite);
  briefingWrite = nullptr;
  // The child and all it starts: ended together when the case ends, and when the last
  // handle to the job closes, as it does when this program ends however it ends.
  job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job == nullptr ||
      !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    run.crash = "cannot make a job object for the case (error " + std::to_string(GetLastError()) + ")";
    closeAll();
    return run;
  }

  std::wstring line;
  AppendQuoted(line, program);
  for (const std::string &argument : arguments) {
    line += L' ';
    AppendQuoted(line, WideFromUtf8(argument));
  }
  line += L' ';
  AppendQuoted(line, WideFromUtf8(kAnswerChannelOption));
  line += L' ';
  AppendQuoted(line, std::to_wstring(reinterpret_cast<uintptr_t>(briefingRead)) + L"," +
                         std::to_wstring(reinterpret_cast<uintptr_t>(answer)));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const int slot = HoldJobSlot();
  const auto started = std::chrono::steady_clock::now();
  BOOL made = FALSE;
  {
    std::lock_guard<std::mutex> one(g_spawning);
    // Nor does a child get this program's own standard handles: one that outlived it (a
    // case stopped late) would hold its reader's pipe open.
    static const bool ownHandlesKept = [] {
      for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
      return true;
    }();
    (void)ownHandlesKept;
    for (HANDLE handed : {out, answer, briefingRead})
      SetHandleInformation(handed, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // Suspended until it is in its job, so that nothing it starts is outside it.
    made = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, &process);
    for (HANDLE handed : {out, answer, briefingRead}) SetHandleInformation(handed, HANDLE_FLAG_INHERIT, 0);
  }
  if (!made) {
    g_jobs[slot].store(nullptr);
    run.crash = "cannot start the case's process (error " + std::to_string(GetLastError()) + ")";
    closeAll();
    return run;
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    const DWORD error = GetLastError();
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    g_jobs[slot].store(nullptr);
    run.crash = "cannot put the case's process in its job (error " + std::to_string(error) + ")";
    closeAll();
    return run;
  }
  g_jobs[slot].store(job);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  CloseHandle(briefingRead);
  briefingRead = nullptr;

  const double milliseconds = timeoutSeconds * 1000.0;
  const DWORD wait = milliseconds >= 4.0e9 ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
  if (WaitForSingleObject(process.hProcess, wait) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    run.end = ChildRun::End::TimedOut;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // The case is over, however it ended: nothing it started outlives it.
  {
    const std::lock_guard<std::mutex> hold(g_stopping);
    g_jobs[slot].store(nullptr);
  }
  TerminateJobObject(job, 1);
  if (run.end != ChildRun::End::TimedOut) {
    if (IsExceptionCode(code)) {
      run.end = ChildRun::End::Crashed;
      run.crash = ExceptionText(code);
    } else {
      run.end = ChildRun::End::Exited;
      run.exitCode = code;
    }
  }
  run.output = ReadFrom(out, 4 << 20, false);
  run.answer = ReadFrom(answer, 64 << 10, true);
  closeAll();
  return run;
}

void EndChildrenOnStop() { SetConsoleCtrlHandler(&OnConsoleStop, TRUE); }

StopsHeld::StopsHeld() { g_stopping.lock(); }
StopsHeld::~StopsHeld() { g_stopping.unlock(); }

bool RandomBytes(void *out, size_t bytes) {
  auto *to = static_cast<uint8_t *>(out);
  for (size_t i = 0; i < bytes; ++i) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    to[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool OpenAnswerChannel(const std::string &value, std::string &briefing) {
  briefing.clear();
  if (value.empty()) {
    g_answer = GetStdHandle(STD_OUTPUT_HANDLE);
    return true;
  }
  unsigned long long briefingValue = 0, answerValue = 0;
  char end = 0;
  if (std::sscanf(value.c_str(), "%llu,%llu%c", &briefingValue, &answerValue, &end) != 2) return false;
  HANDLE briefingRead = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(briefingValue));
  HANDLE answer = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(answerValue));
  briefing.clear();
  char chunk[256];
  DWORD got = 0;
  while (ReadFile(briefingRead, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    briefing.append(chunk, got);
    if (briefing.size() > 4096) return false;
  }
  CloseHandle(briefingRead);
  // Not handed to any program the module starts.
  if (!SetHandleInformation(answer, HANDLE_FLAG_INHERIT, 0)) return false;
  g_answer = answer;
  return true;
}

void WriteAnswer(const std::string &answer) { WriteAllTo(g_answer, answer); }

void PrepareCaseProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&OnUnhandled);
  AddVectoredExceptionHandler(1, &OnException);
}

void ArmWriteReport(int slot, const void *start, size_t bytes, const std::string &beforeOffset,
                    const std::string &afterOffset) {
  WriteReport &report = g_reports[slot];
  report.start.store(0);
  report.beforeOffset = beforeOffset.substr(0, 1024);
  report.afterOffset = afterOffset.substr(0, 1024);
  report.bytes.store(bytes);
  report.start.store(reinterpret_cast<uintptr_t>(start));
}

void DisarmWriteReport(int slot) { g_reports[slot].start.store(0); }

bool CopyIfReadable(const void *address, void *out, size_t bytes) {
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, bytes, &copied) && copied == bytes;
}

} // namespace mirelda::validate

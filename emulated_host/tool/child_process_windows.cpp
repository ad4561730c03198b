#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

struct GuardReport {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> bytes{0};
  std::string line;
} g_guard;

LONG CALLBACK OnException(EXCEPTION_POINTERS *pointers) {
  const EXCEPTION_RECORD *record = pointers->ExceptionRecord;
  const uintptr_t start = g_guard.start.load();
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || start == 0 || record->NumberParameters < 2 ||
      record->ExceptionInformation[0] != 1) // 1: a write
    return EXCEPTION_CONTINUE_SEARCH;
  const uintptr_t address = static_cast<uintptr_t>(record->ExceptionInformation[1]);
  if (address < start || address - start >= g_guard.bytes.load()) return EXCEPTION_CONTINUE_SEARCH;
  std::string text = g_guard.line;
  const size_t at = text.find("{offset}");
  if (at != std::string::npos) text.replace(at, 8, std::to_string(address - start));
  text += "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), 0);
  return EXCEPTION_CONTINUE_SEARCH;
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

ChildRun RunThisProgram(const std::vector<std::string> &arguments, double timeoutSeconds) {
  ChildRun run;
  wchar_t program[32768];
  const DWORD length = GetModuleFileNameW(nullptr, program, sizeof(program) / sizeof(program[0]));
  if (length == 0 || length >= sizeof(program) / sizeof(program[0])) {
    run.crash = "cannot find this program's own file";
    return run;
  }
  wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"mhv", 0, name) == 0) {
    run.crash = "cannot make a file for the case's output";
    return run;
  }
  // Removed once the last handle to it is closed, however the child ends.
  HANDLE out =
      CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    run.crash = "cannot open a file for the case's output";
    return run;
  }

  std::wstring line;
  AppendQuoted(line, program);
  for (const std::string &argument : arguments) {
    line += L' ';
    AppendQuoted(line, WideFromUtf8(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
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
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    made = CreateProcessW(program, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &process);
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
  }
  if (!made) {
    run.crash = "cannot start the case's process (error " + std::to_string(GetLastError()) + ")";
    CloseHandle(out);
    return run;
  }
  CloseHandle(process.hThread);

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
  if (run.end != ChildRun::End::TimedOut) {
    if (IsExceptionCode(code)) {
      run.end = ChildRun::End::Crashed;
      run.crash = ExceptionText(code);
    } else {
      run.end = ChildRun::End::Exited;
      run.exitCode = code;
    }
  }

  // The last few megabytes: the answer comes last, after whatever the module printed.
  constexpr LONGLONG kMostKept = 4 << 20;
  LARGE_INTEGER size{}, from{};
  GetFileSizeEx(out, &size);
  from.QuadPart = size.QuadPart > kMostKept ? size.QuadPart - kMostKept : 0;
  SetFilePointerEx(out, from, nullptr, FILE_BEGIN);
  char chunk[65536];
  DWORD got = 0;
  while (ReadFile(out, chunk, sizeof(chunk), &got, nullptr) && got > 0) run.output.append(chunk, got);
  CloseHandle(out);
  return run;
}

void PrepareCaseProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&OnUnhandled);
  AddVectoredExceptionHandler(1, &OnException);
}

void ArmGuardReport(const uint8_t *start, size_t bytes, const std::string &line) {
  g_guard.line = line.substr(0, 1024);
  g_guard.bytes.store(bytes);
  g_guard.start.store(reinterpret_cast<uintptr_t>(start));
}

void DisarmGuardReport() { g_guard.start.store(0); }

bool CopyIfReadable(const void *address, void *out, size_t bytes) {
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), address, out, bytes, &copied) && copied == bytes;
}

} // namespace mirelda::validate

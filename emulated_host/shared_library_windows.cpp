#include <windows.h>

#include <string>

#include "shared_library.h"

namespace mirelda::host {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string &path, std::string &error) {
  const auto fail = [&] {
    error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  };
  // Given a bare name, LoadLibrary would search the program's folder, the system's and the
  // PATH; the host loads exactly the file it was given, so a bare or relative name is made
  // absolute against the working folder first, as on other systems. The altered search
  // (the library's own imports looked for beside it) is defined for absolute paths only.
  const DWORD needed = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fail();
  std::string full(needed, '\0');
  const DWORD length = GetFullPathNameA(path.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return fail();
  full.resize(length);
  // No error dialog if it cannot be loaded.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previous);
  if (handle == nullptr) return fail();
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void *SharedLibrary::Symbol(const char *name) const {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return ".\\";
  const std::string full(path, length);
  return full.substr(0, full.find_last_of("\\/") + 1);
}

} // namespace mirelda::host

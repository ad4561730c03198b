#include <windows.h>

#include "shared_library.h"

namespace mirelda::host {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string &path, std::string &error) {
  // Only the named file: no search of the program's folders for a bare name, and no
  // error dialog if it cannot be loaded.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previous);
  if (handle == nullptr) {
    error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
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

#include <windows.h>

#include "shared_library.h"

namespace mirelda::host {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string &path, std::string &error) {
  // A bare file name is searched for the way LoadLibrary searches: the program's folder
  // first, then the system's folders, the working folder and the PATH; the callers' tests
  // rely on finding the module beside the program so. A full path is loaded as it is, and
  // the altered search looks for the library's own imports beside it (for a relative path
  // with folders in it, Windows leaves that search undefined). No error dialog if it
  // cannot be loaded.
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

#include <windows.h>

#include <string>

#include "shared_library.h"
#include "utf8_path.h"

namespace mirelda::host {
std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string &path, std::string &error) {
  // The path is UTF-8, whatever the system's code page: the wide loader takes every name
  // a folder can have, where the "A" one takes only the code page's.
  const std::wstring widePath = IsUtf8(path) ? WideFromUtf8(path) : std::wstring();
  if (widePath.empty()) {
    error = "cannot load " + path + ": the path is not a UTF-8 file name";
    return nullptr;
  }
  // A bare file name is searched for the way LoadLibrary searches: the program's folder
  // first, then the system's folders, the working folder and the PATH; the callers' tests
  // rely on finding the module beside the program so. A full path is loaded as it is, and
  // the altered search looks for the library's own imports beside it (for a relative path
  // with folders in it, Windows leaves that search undefined). No error dialog if it
  // cannot be loaded.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD reason = GetLastError();
  SetErrorMode(previous);
  if (handle == nullptr) {
    error = "cannot load " + path + " (Windows error " + std::to_string(reason) + ")";
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void *SharedLibrary::Symbol(const char *name) const {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string ExecutableDirectory() {
  // Long enough for any path Windows hands out (32767 characters and the NUL).
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return ".\\";
  const std::string full = Utf8FromWide(path.substr(0, length));
  const size_t separator = full.find_last_of("\\/");
  return separator == std::string::npos ? ".\\" : full.substr(0, separator + 1);
}

} // namespace mirelda::host

// The platform's dynamic loader, as far as the host needs it.
#pragma once

#include <memory>
#include <string>

namespace mirelda::host {

class SharedLibrary {
public:
  // Null and a reason in `error` when the file cannot be loaded. `path` is UTF-8 (on
  // Windows it is converted for the wide-character loader; elsewhere the bytes are the
  // file's name). A bare file name is one in the working folder on POSIX systems; Windows
  // searches for it, beside the program first.
  static std::unique_ptr<SharedLibrary> Open(const std::string &path, std::string &error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary &) = delete;
  SharedLibrary &operator=(const SharedLibrary &) = delete;

  // The address of an exported name, or null.
  void *Symbol(const char *name) const;
  // The loader's handle: the same for every Open of one loaded library, whatever path
  // named it (dlopen's handle; on Windows the HMODULE). Only compared, never followed.
  const void *Handle() const { return handle_; }

private:
  explicit SharedLibrary(void *handle) : handle_(handle) {}
  void *handle_;
};

// The folder the running program was loaded from, with a trailing separator; UTF-8.
std::string ExecutableDirectory();

} // namespace mirelda::host

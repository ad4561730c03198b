// The platform's dynamic loader, as far as the host needs it.
#pragma once

#include <memory>
#include <string>

namespace mirelda::host {

class SharedLibrary {
public:
  // Null and a reason in `error` when the file cannot be loaded. A bare file name is one
  // in the working folder on POSIX systems; Windows searches for it, beside the program
  // first.
  static std::unique_ptr<SharedLibrary> Open(const std::string &path, std::string &error);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary &) = delete;
  SharedLibrary &operator=(const SharedLibrary &) = delete;

  // The address of an exported name, or null.
  void *Symbol(const char *name) const;

private:
  explicit SharedLibrary(void *handle) : handle_(handle) {}
  void *handle_;
};

// The folder the running program was loaded from, with a trailing separator.
std::string ExecutableDirectory();

} // namespace mirelda::host

// The platform's dynamic loader, as far as the host needs it.
#pragma once

#include <memory>
#include <string>

namespace mirelda::host {

class SharedLibrary {
public:
  // Loads exactly the file at `path`: a bare or relative name is one in the working
  // folder, never one searched for. Null and a reason in `error` when it cannot be loaded.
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

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "shared_library.h"

namespace mirelda::host {

std::unique_ptr<SharedLibrary> SharedLibrary::Open(const std::string &path, std::string &error) {
  // A bare file name would send dlopen through the search path; the host loads exactly
  // the file it was given.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  void *handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    error = "cannot load " + path + (reason ? std::string(": ") + reason : std::string());
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void *SharedLibrary::Symbol(const char *name) const { return dlsym(handle_, name); }

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "./";
  std::string full(path, static_cast<size_t>(length));
  return full.substr(0, full.rfind('/') + 1);
}

} // namespace mirelda::host

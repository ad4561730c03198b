// A folder of its own for a test, in the system's temporary folder and named after the
// test and the process, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

class ScratchFolder {
public:
  explicit ScratchFolder(const std::string &name) {
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    path_ = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(process));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder &) = delete;
  ScratchFolder &operator=(const ScratchFolder &) = delete;

  const std::filesystem::path &Path() const { return path_; }

private:
  std::filesystem::path path_;
};

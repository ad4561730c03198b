// Names on POSIX systems: the UTF-8 bytes are the system's own.
#include "utf8_path.h"

namespace mirelda {

std::filesystem::path PathFromUtf8(const std::string &name) { return std::filesystem::path(name); }

std::string Utf8FromPath(const std::filesystem::path &path) { return path.native(); }

std::FILE *OpenToRead(const std::filesystem::path &path) { return std::fopen(path.c_str(), "rb"); }

} // namespace mirelda

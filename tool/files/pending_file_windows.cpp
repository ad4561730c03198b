// The whole-or-nothing output file on Windows: names in UTF-16 through the "W" functions,
// compared without case and without a device prefix, and files made that no child process
// inherits.
#include "pending_file_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <io.h>
#include <windows.h>

#include "utf8_path.h"

namespace mirelda::tool::platform {
namespace {

namespace fs = std::filesystem;

// "\\?\C:\d\a.ppm" and "\\.\C:\d\a.ppm" (and "//?/C:/d/a.ppm", which Windows reads as the
// latter) name the file "C:\d\a.ppm" does; "\\?\UNC\server\share\a.ppm" the one
// "\\server\share\a.ppm" does. Compared without the prefix, they are compared as the paths
// they name. Another device's name ("\\.\COM1", "\\?\Volume{...}\") stays as it is.
fs::path WithoutDevicePrefix(const fs::path &path) {
  const std::wstring &name = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (name.size() < 4 || !separator(name[0]) || !separator(name[1]) || (name[2] != L'?' && name[2] != L'.') ||
      !separator(name[3]))
    return path;
  const std::wstring rest = name.substr(4);
  const bool drive = rest.size() >= 2 && rest[1] == L':' &&
                     ((rest[0] >= L'A' && rest[0] <= L'Z') || (rest[0] >= L'a' && rest[0] <= L'z'));
  if (drive) return fs::path(rest);
  if (rest.size() > 4 && CompareStringOrdinal(rest.c_str(), 3, L"UNC", 3, TRUE) == CSTR_EQUAL &&
      separator(rest[3]))
    return fs::path(L"\\\\" + rest.substr(4));
  return path;
}

} // namespace

std::string StoredName(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

fs::path ComparedPath(const std::string &name) { return WithoutDevicePrefix(PathFromUtf8(name)); }

bool SameName(const fs::path &a, const fs::path &b) {
  if (a.empty() || b.empty()) return false;
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::FILE *OpenNew(const fs::path &path) {
  const int descriptor =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  std::FILE *file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) _close(descriptor);
  return file;
}

void TakeOwnerAndMode(std::FILE *, const fs::path &) {}

std::FILE *OwnStream(const fs::path &) { return nullptr; }

std::FILE *OpenExisting(const fs::path &path) { return _wfopen(path.c_str(), L"wb"); }

} // namespace mirelda::tool::platform

// The whole-or-nothing output file on POSIX systems: names as the bytes they are, files
// made through descriptors that follow no link, and the replaced file's owner, group and
// mode kept.
#include "pending_file_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utf8_path.h"

namespace mirelda::tool::platform {

namespace fs = std::filesystem;

std::string StoredName(std::string name) { return name; }

fs::path ComparedPath(const std::string &name) { return PathFromUtf8(name); }

// An empty path matches nothing, not even another empty one, which == alone would call equal.
bool SameName(const fs::path &a, const fs::path &b) {
  if (a.empty() || b.empty()) return false;
  return a == b;
}

std::FILE *OpenNew(const fs::path &path) {
  // O_EXCL makes the call fail when the name exists, even as a dangling link, so nothing already
  // there is opened or truncated.
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE *file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) close(descriptor);
  return file;
}

void TakeOwnerAndMode(std::FILE *file, const fs::path &replaced) {
  struct stat old;
  if (stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  const int descriptor = fileno(file);
  // Giving a file to another owner usually takes privilege; -1 leaves the owner alone, so the
  // group can still be set.
  if (fchown(descriptor, old.st_uid, old.st_gid) != 0)
    (void)fchown(descriptor, static_cast<uid_t>(-1), old.st_gid);
  // Either fchown may have failed, so the real owner and group are read back, and setuid and
  // setgid are kept only where they match. The mode goes last because a change of owner can clear
  // those bits.
  struct stat made;
  if (fstat(descriptor, &made) != 0) return;
  mode_t mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
  if (made.st_uid == old.st_uid) mode |= old.st_mode & S_ISUID;
  if (made.st_gid == old.st_gid) mode |= old.st_mode & S_ISGID;
  (void)fchmod(descriptor, mode);
}

std::FILE *OwnStream(const fs::path &path) {
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return nullptr;
  // Device and inode together identify a file, so another path to the same one matches too.
  for (std::FILE *stream : {stdout, stderr}) {
    struct stat held;
    if (fstat(fileno(stream), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return stream;
  }
  return nullptr;
}

std::FILE *OpenExisting(const fs::path &path) { return std::fopen(path.c_str(), "wb"); }

} // namespace mirelda::tool::platform

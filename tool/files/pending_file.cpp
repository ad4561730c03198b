// The whole-or-nothing output file: where its temporary file goes and what it is called,
// how the target is chosen (a link followed, a device or the tool's own stream written as
// it stands), the rename that puts it in place; and which output names are one file.
#include "pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>

#include "image_checks.h"
#include "utf8_path.h"

namespace mirelda::tool {
namespace {

namespace fs = std::filesystem;

// Every temporary file's name ends so, and no output's may (PendingFile::Open refuses it).
// So no output of this run or of another is ever renamed onto a temporary file, and no
// temporary file is ever made at a name an output goes to: a user's own files, whatever
// their names, are neither written over nor removed.
constexpr char kTemporarySuffix[] = ".mirelda-tmp";

bool IsTemporaryName(std::string name) {
#ifdef _WIN32
  // Windows drops a name's trailing dots and spaces: "x.mirelda-tmp. " is x.mirelda-tmp.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
#endif
  return EndsWith(name, kTemporarySuffix);
}

// The file an output's bytes go into: the one a link names, so that it is replaced rather
// than the link; a link that names nothing is itself replaced.
fs::path OutputTarget(const fs::path &path) {
  std::error_code failure;
  if (fs::is_symlink(fs::symlink_status(path, failure))) {
    fs::path resolved = fs::canonical(path, failure);
    if (!failure) return resolved;
  }
  return path;
}

#ifdef _WIN32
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
#endif

// The name an output or an input is compared by.
fs::path ComparedName(const std::string &name) {
#ifdef _WIN32
  return OutputTarget(WithoutDevicePrefix(PathFromUtf8(name)));
#else
  return OutputTarget(PathFromUtf8(name));
#endif
}

// Names as the system compares them: Windows' names ignore case.
bool SameName(const fs::path &a, const fs::path &b) {
  if (a.empty() || b.empty()) return false;
#ifdef _WIN32
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
#else
  return a == b;
#endif
}

uint64_t RandomBits() {
  // Only for names that are unlikely to be taken: the exclusive create, not the randomness,
  // keeps two files apart, so a clock will do where the system offers no random device.
  static thread_local std::mt19937_64 engine = [] {
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      seed ^= uint64_t{device()} << 32 | device();
    } catch (...) {
    }
    return std::mt19937_64(seed);
  }();
  return engine();
}

// ".NAME.XXXXXX.mirelda-tmp" beside the target, on its file system so that the rename
// cannot fail for crossing one: hidden where a leading dot hides; the target's name (as
// much of it as leaves the whole within the system's name length) says whose it is.
fs::path TemporaryBeside(const fs::path &target) {
  constexpr size_t kKeptNameBytes = 96;
  std::string name = Utf8FromPath(target.filename());
  if (name.size() > kKeptNameBytes) {
    size_t end = kKeptNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end; // whole characters
    name.resize(end);
  }
  // Lower case and digits only: Windows' names ignore case.
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint64_t bits = RandomBits();
  std::string random(6, '0');
  for (char &c : random) {
    c = kDigits[bits % 36];
    bits /= 36;
  }
  return target.parent_path() / PathFromUtf8("." + name + "." + random + kTemporarySuffix);
}

// A new file, made for writing only where nothing stands, not even a link: null, with
// errno set (EEXIST when something did), otherwise.
std::FILE *OpenNew(const fs::path &path) {
#ifdef _WIN32
  const int descriptor =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  std::FILE *file = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) _close(descriptor);
#else
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::FILE *file = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
  if (descriptor >= 0 && file == nullptr) close(descriptor);
#endif
  return file;
}

// What the file a new one replaces was given, given to the new one before any byte is in it:
// its owner and group where this user may give them (the owner only as root, a group only
// one the user is in: a refusal leaves the one the system gave), then its mode, with the
// set-user and set-group bits only where that owner or group was kept, so that a file never
// runs as someone its old one did not. Windows keeps no such mode.
void TakeOwnerAndMode(std::FILE *file, const fs::path &replaced) {
#ifdef _WIN32
  (void)file;
  (void)replaced;
#else
  struct stat old;
  if (stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  const int descriptor = fileno(file);
  if (fchown(descriptor, old.st_uid, old.st_gid) != 0)
    (void)fchown(descriptor, static_cast<uid_t>(-1), old.st_gid);
  struct stat made;
  if (fstat(descriptor, &made) != 0) return;
  mode_t mode = old.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
  if (made.st_uid == old.st_uid) mode |= old.st_mode & S_ISUID;
  if (made.st_gid == old.st_gid) mode |= old.st_mode & S_ISGID;
  (void)fchmod(descriptor, mode);
#endif
}

// The stream of the tool's own that `path` names (/dev/stdout, or the file standard output
// was sent to), if any: written through the stream, the bytes come after what the tool
// printed there before, rather than over it (a file opened anew starts at its beginning)
// or in place of it (a file renamed over the one the stream writes to).
std::FILE *OwnStream(const fs::path &path) {
#ifdef _WIN32
  (void)path;
#else
  struct stat named;
  if (stat(path.c_str(), &named) != 0) return nullptr;
  for (std::FILE *stream : {stdout, stderr}) {
    struct stat held;
    if (fstat(fileno(stream), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return stream;
  }
#endif
  return nullptr;
}

std::FILE *OpenExisting(const fs::path &path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

} // namespace

bool SameOutputFile(const std::string &output, const std::string &other) {
  const fs::path a = ComparedName(output), b = ComparedName(other);
  std::error_code failure;
  const fs::file_status statusA = fs::status(a, failure), statusB = fs::status(b, failure);
  const bool existsA = fs::exists(statusA), existsB = fs::exists(statusB);
  if (existsA && !fs::is_regular_file(statusA)) return false; // a device or a pipe, or a folder Open refuses
  if (existsA != existsB) return false;
  if (existsA) {
    const bool same = fs::equivalent(a, b, failure);
    if (!failure) return same;
  }
  std::error_code failureA, failureB;
  const fs::path absoluteA = fs::absolute(a, failureA).lexically_normal();
  const fs::path absoluteB = fs::absolute(b, failureB).lexically_normal();
  if (!failureA && !failureB && SameName(absoluteA, absoluteB)) return true;
  // Through linked folders, which the names' spellings do not show.
  const fs::path resolvedA = fs::weakly_canonical(a, failureA), resolvedB = fs::weakly_canonical(b, failureB);
  return !failureA && !failureB && SameName(resolvedA, resolvedB);
}

std::string SharedFileError(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs) {
  auto clash = [](const NamedFile &first, const NamedFile &second) {
    return first.option + " " + first.path + " and " + second.option + " " + second.path +
           " name the same file";
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = 0; j < i; ++j)
      if (SameOutputFile(outputs[j].path, outputs[i].path)) return clash(outputs[j], outputs[i]);
    for (const NamedFile &input : inputs)
      if (SameOutputFile(outputs[i].path, input.path)) return clash(outputs[i], input);
  }
  return "";
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Open(const std::string &path, std::string &error) {
  Discard();
  path_ = path;
  closed_ = false;
  errno_ = 0;
  if (path.empty()) {
    error = "cannot write \"\": an empty name";
    return false;
  }
  if (IsTemporaryName(path)) {
    error =
        "cannot write " + path + ": names ending in " + kTemporarySuffix + " are the tool's temporary files";
    return false;
  }
  const fs::path name = PathFromUtf8(path);
  target_ = OutputTarget(name);
  std::error_code failure;
  const fs::file_status status = fs::status(target_, failure);
  if (fs::is_directory(status)) {
    error = "cannot write " + path + ": it is a folder";
    return false;
  }
  if (std::FILE *stream = OwnStream(name)) {
    file_ = stream;
    ownStream_ = true;
  } else if (fs::exists(status) && !fs::is_regular_file(status)) {
    file_ = OpenExisting(name);
  } else {
    // A name taken, by a user's file or another run's, is passed over for another.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts && file_ == nullptr; ++attempt) {
      temporary_ = TemporaryBeside(target_);
      file_ = OpenNew(temporary_);
      if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ != nullptr && fs::exists(status)) TakeOwnerAndMode(file_, target_);
  }
  if (file_ == nullptr) {
    errno_ = errno;
    temporary_.clear(); // never made: nothing of this run's to remove
    return Fail(error);
  }
  return true;
}

bool PendingFile::Write(const void *data, size_t size) {
  if (file_ == nullptr) return false;
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
    if (errno_ == 0) errno_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool PendingFile::Close(std::string &error) {
  if (file_ == nullptr) return closed_ || Fail(error);
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  if (!flushed && errno_ == 0) errno_ = errno != 0 ? errno : EIO;
  const bool closed = ownStream_ || std::fclose(file_) == 0;
  if (!closed && errno_ == 0) errno_ = errno != 0 ? errno : EIO;
  file_ = nullptr;
  ownStream_ = false;
  if (errno_ != 0 || !flushed || !closed) {
    Discard();
    return Fail(error);
  }
  closed_ = true;
  return true;
}

bool PendingFile::Commit(std::string &error) {
  if (!Close(error)) return false;
  closed_ = false;
  if (temporary_.empty()) return true;
  std::error_code failure;
  fs::rename(temporary_, target_, failure);
  if (failure) {
    Discard();
    error = "cannot write " + path_ + ": " + failure.message();
    return false;
  }
  temporary_.clear();
  return true;
}

void PendingFile::Discard() {
  if (file_ != nullptr && !ownStream_) std::fclose(file_);
  file_ = nullptr;
  ownStream_ = false;
  closed_ = false;
  std::error_code ignored;
  if (!temporary_.empty()) fs::remove(temporary_, ignored);
  temporary_.clear();
}

bool PendingFile::Fail(std::string &error) {
  error = "cannot write " + path_ + (errno_ != 0 ? std::string(": ") + std::strerror(errno_) : "");
  return false;
}

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error) {
  PendingFile file;
  if (!file.Open(path, error)) return false;
  // A write that fails is remembered by the file, and Commit reports it.
  file.Write(bytes.data(), bytes.size());
  return file.Commit(error);
}

} // namespace mirelda::tool

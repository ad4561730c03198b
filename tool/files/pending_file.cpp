// The whole-or-nothing output file: where its temporary file goes and what it is called,
// how the target is chosen (a link followed, a device or the tool's own stream written as
// it stands), the rename that puts it in place; and which output names are one file. What
// each system does its own way is pending_file_platform.h's.
#include "pending_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>

#include "file_name.h"
#include "pending_file_platform.h"
#include "utf8_path.h"

namespace mirelda::tool {
namespace {

namespace fs = std::filesystem;

// Every temporary file's name ends so, and no output's may (PendingFile::Open refuses it).
// So no output of this run or of another is ever renamed onto a temporary file, and no
// temporary file is ever made at a name an output goes to: a user's own files, whatever
// their names, are neither written over nor removed.
constexpr char kTemporarySuffix[] = ".mirelda-tmp";

bool IsTemporaryName(const std::string &name) {
  return EndsWith(platform::StoredName(name), kTemporarySuffix);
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

// The name an output or an input is compared by.
fs::path ComparedName(const std::string &name) { return OutputTarget(platform::ComparedPath(name)); }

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
  if (!failureA && !failureB && platform::SameName(absoluteA, absoluteB)) return true;
  // Through linked folders, which the names' spellings do not show.
  const fs::path resolvedA = fs::weakly_canonical(a, failureA), resolvedB = fs::weakly_canonical(b, failureB);
  return !failureA && !failureB && platform::SameName(resolvedA, resolvedB);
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
  if (std::FILE *stream = platform::OwnStream(name)) {
    file_ = stream;
    ownStream_ = true;
  } else if (fs::exists(status) && !fs::is_regular_file(status)) {
    file_ = platform::OpenExisting(name);
  } else {
    // A name taken, by a user's file or another run's, is passed over for another.
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts && file_ == nullptr; ++attempt) {
      temporary_ = TemporaryBeside(target_);
      file_ = platform::OpenNew(temporary_);
      if (file_ == nullptr && errno != EEXIST) break;
    }
    if (file_ != nullptr && fs::exists(status)) platform::TakeOwnerAndMode(file_, target_);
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

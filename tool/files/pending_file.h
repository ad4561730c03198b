// The tool's output files: a file that appears whole or not at all (PendingFile), the one
// call that puts a block of bytes into one that way, and whether two output names would
// write one file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mirelda::tool {

// Whether an output at `output` would put its bytes into the file `other` names: another
// output's, which the rename put in place last would replace, or one the run reads (the
// module, a picture), which it would replace with them. When both files exist, whether they
// are one (through a link or a hard link, or by another spelling); when neither does,
// whether the names lead to one place (absolute and normalised, as the system resolves
// them; "./a.ppm", "d/../a.ppm" and "a.ppm" are one, and on Windows "A.PPM" too, and
// "\\?\C:\d\a.ppm", "\\.\C:\d\a.ppm" and "//?/C:/d/a.ppm" are "C:\d\a.ppm"). A device or a
// pipe is written as it stands, one output after the other, so it is never one output's
// file in this sense.
bool SameOutputFile(const std::string &output, const std::string &other);

// A file of the run, by the option that named it: "--raw", "v.raw".
struct NamedFile {
  std::string option;
  std::string path;
};

// "--raw A and --out B name the same file" for the first output (in the order given) whose
// file is that of an output before it or of an input (SameOutputFile); empty when each has
// a file of its own. For a run to ask before it makes anything, even a temporary file.
std::string SharedFileError(const std::vector<NamedFile> &outputs, const std::vector<NamedFile> &inputs);

// A file that appears whole or not at all. The bytes go to a temporary file of its own
// beside the target, made where nothing stood, which Commit renames into place; a
// destructor without Commit removes it, and nothing else: no file the tool did not make is
// ever removed. A target that is not a regular file (a device, a pipe) is written directly,
// and so is one that the program's standard output or error goes to (/dev/stdout), through
// that stream, after what it holds; a link is followed, so that the file it names is
// replaced rather than the link. A file put in place of another keeps the other's mode, and
// its owner and group as far as the system lets this user give them; a new one has the mode
// a plain open gives (0666 less the umask). Names are UTF-8 on every system. One thread at
// a time.
class PendingFile {
public:
  PendingFile() = default;
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  ~PendingFile();

  // False, with "cannot write PATH: why", for a name that is empty, a folder, ends in
  // ".mirelda-tmp" (the temporary files' ending), or cannot be made.
  bool Open(const std::string &path, std::string &error);
  bool Write(const void *data, size_t size);
  // Flushes and closes, and says whether every byte reached the file.
  bool Close(std::string &error);
  // Closes, if still open; then renames the temporary file, when there is one.
  bool Commit(std::string &error);
  // Leaves the target as it was (or as a device took it).
  void Discard();

private:
  bool Fail(std::string &error);

  std::string path_;
  std::filesystem::path target_;
  std::filesystem::path temporary_; // empty: none, or none left to remove
  std::FILE *file_ = nullptr;
  bool ownStream_ = false; // file_ is the tool's standard output or error, never closed here
  bool closed_ = false;
  int errno_ = 0;
};

// `bytes` at `path` through a PendingFile: the whole of them, or the target as it was and
// the reason PendingFile gives.
bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &error);

} // namespace mirelda::tool

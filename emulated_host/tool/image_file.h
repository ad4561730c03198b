// Reading and writing the picture files the tool takes and makes: binary PPM (P6, 8-bit)
// and PNG.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mirelda_viewport.h"

namespace mirelda::tool {

// The largest picture a file may hold: the largest view image the module takes. Larger
// sizes are for the built-in scenes, which hold no pixels.
constexpr int64_t kMaxFileSide = MIRELDA_CAPTURE_MAX_SOURCE_SIDE;
constexpr int64_t kMaxFilePixels = MIRELDA_CAPTURE_MAX_SOURCE_PIXELS;

struct RgbImage {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
};

// Decides the format by the file's first bytes, and checks the size a header declares
// before anything is allocated for the pixels. PNG samples are reduced the same way by
// every build: 16-bit samples to their high byte, grey to three equal channels, alpha
// dropped (not composited). False and a reason on any fault. `path` is UTF-8, as every
// name here.
bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error);

// The format by the name's ending: ".png" or ".ppm"; ".png" only where the build has PNG.
bool IsWritableImageName(const std::string &path);

// Whether two output names would put their bytes into one file, so that one output would
// replace the other: when both files exist, whether they are one (through a link or a hard
// link, or by another spelling); when neither does, whether the names lead to one place
// (absolute and normalised, as the system resolves them; "./a.ppm", "d/../a.ppm" and
// "a.ppm" are one, and on Windows "A.PPM" too). A device or a pipe is written as it stands,
// one output after the other, so it is never one output's file in this sense.
bool SameOutputFile(const std::string &first, const std::string &second);

// A file that appears whole or not at all. The bytes go to a temporary file of its own
// beside the target, made where nothing stood, which Commit renames into place; a
// destructor without Commit removes it, and nothing else: no file the tool did not make is
// ever removed. A target that is not a regular file (a device, a pipe) is written directly,
// and so is one that the program's standard output or error goes to (/dev/stdout), through
// that stream, after what it holds; a link is followed, so that the file it names is
// replaced rather than the link. Names are UTF-8 on every system. One thread at a time.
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

// The encoded bytes of a picture, in the format its name's ending says.
bool EncodeImage(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                 std::vector<uint8_t> &bytes, std::string &error);
bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error);

// Decodes a whole PPM held in memory.
bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);
// Decodes a whole PNG held in memory; false with a reason where the build reads no PNG.
bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

} // namespace mirelda::tool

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
// dropped (not composited). False and a reason on any fault.
bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error);

// The format by the name's ending: ".png" or ".ppm"; ".png" only where the build has PNG.
bool IsWritableImageName(const std::string &path);

// A file that appears whole or not at all. The bytes go to a temporary file beside the
// target, which Commit renames into place; a destructor without Commit removes it. A
// target that is not a regular file (a device, a pipe) is written directly.
class PendingFile {
public:
  PendingFile() = default;
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  ~PendingFile();

  bool Open(const std::string &path, std::string &error);
  bool Write(const void *data, size_t size);
  // Flushes and closes, and says whether every byte reached the file.
  bool Close(std::string &error);
  // Closes, if still open; then renames the temporary file, when there is one.
  bool Commit(std::string &error);
  // Leaves the target as it was (or as a device took it).
  void Discard();
  // Whether both, opened, would be renamed into the same file.
  bool SameTarget(const PendingFile &other) const;

private:
  bool Fail(std::string &error);

  std::string path_, temporary_;
  std::filesystem::path target_;
  std::FILE *file_ = nullptr;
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

// Reading and writing the picture files the tool takes and makes: binary PPM (P6, 8-bit)
// and PNG. The output files themselves, whole or not at all, are pending_file.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirelda_viewport.h"
#include "pending_file.h"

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

// The encoded bytes of a picture, in the format its name's ending says.
bool EncodeImage(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                 std::vector<uint8_t> &bytes, std::string &error);
// Those bytes at `path`, whole or not at all (WriteWholeFile).
bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error);

// Decodes a whole PPM held in memory.
bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);
// Decodes a whole PNG held in memory; false with a reason where the build reads no PNG.
bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

} // namespace mirelda::tool

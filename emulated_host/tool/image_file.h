// Reading and writing the picture files the tool takes and makes: binary PPM (P6, 8-bit)
// and PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelda::tool {

struct RgbImage {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
};

// Decides the format by the file's first bytes. False and a reason on any fault.
bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error);

// The format by the name's ending: ".png" or ".ppm".
bool IsWritableImageName(const std::string &path);
bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error);

// Decodes a whole PPM held in memory.
bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

} // namespace mirelda::tool

// A picture as the tool's files hold it, the sizes a file may hold, and the size checks
// every format makes alike: the base of the picture-file library, which each format's
// reader and writer builds on.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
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

// "WIDTHxHEIGHT", as messages give a size.
std::string SizeText(int64_t width, int64_t height);

// Whether a picture of this size is one the tool serves from a file (kMaxFileSide,
// kMaxFilePixels); if not, false and a reason that names `format` ("PPM", "PNG").
bool CheckSize(const char *format, int64_t width, int64_t height, std::string &error);

} // namespace mirelda::tool

// No PNG: the codec of a build that found neither libpng nor stb, which reads and writes
// PPM only. Every PNG is refused, with a reason that says why; the tool's option checks ask
// HasPng, so that a ".png" output is refused before anything is captured.
#include "png_codec.h"

namespace mirelda::tool {

bool HasPng() { return false; }

bool DecodePngBackend(const std::vector<uint8_t> &, RgbImage &, std::string &error) {
  error = "this build reads no PNG; use a PPM";
  return false;
}

bool EncodePngBackend(int64_t, int64_t, const uint8_t *, std::vector<uint8_t> &, std::string &error) {
  error = "this build writes no PNG; use a PPM";
  return false;
}

} // namespace mirelda::tool

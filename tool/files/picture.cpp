/*
 * Formats a picture's size and decides, with a reason on refusal, whether a file may hold it.
 */
#include "picture.h"

namespace mirelda::tool {

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

bool CheckSize(const char *format, int64_t width, int64_t height, std::string &error) {
  // Both sides are bounded before they are multiplied; zero and negative sides fail here too.
  if (width >= 1 && height >= 1 && width <= kMaxFileSide && height <= kMaxFileSide &&
      width * height <= kMaxFilePixels)
    return true;
  error = std::string(format) + " size " + SizeText(width, height) +
          " is outside what the tool serves from a file (1 to " + std::to_string(kMaxFileSide) + " a side, " +
          std::to_string(kMaxFilePixels) + " pixels)";
  return false;
}

} // namespace mirelda::tool

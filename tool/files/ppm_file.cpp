// Binary PPM: the header parser, the reader of the pixels it announces, and the encoding
// the tool writes ("P6\nW H\n255\n" and the pixels).
#include "ppm_file.h"

namespace mirelda::tool {
namespace {

// A header longer than this is no header a user meant.
constexpr size_t kMaxPpmHeader = 4096;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One header number of a PPM, after the white space or comment that must part it from
// what came before.
bool PpmNumber(ByteSource &in, int64_t &value) {
  bool parted = false;
  for (;;) {
    if (in.Consumed() > kMaxPpmHeader) return false;
    const int c = in.Peek();
    if (IsSpace(c)) {
      in.Next();
      parted = true;
    } else if (c == '#') {
      while (in.Peek() >= 0 && in.Peek() != '\n' && in.Consumed() <= kMaxPpmHeader) in.Next();
      parted = true;
    } else {
      break;
    }
  }
  if (!parted || in.Peek() < '0' || in.Peek() > '9') return false;
  value = 0;
  while (in.Peek() >= '0' && in.Peek() <= '9') {
    value = value * 10 + (in.Next() - '0');
    if (value > 1000000000) return false;
  }
  return true;
}

} // namespace

bool ReadPpm(ByteSource &in, RgbImage &image, std::string &error) {
  if (in.Next() != 'P' || in.Next() != '6') {
    error = "not a binary PPM (P6)";
    return false;
  }
  int64_t width = 0, height = 0, maxValue = 0;
  if (!PpmNumber(in, width) || !PpmNumber(in, height) || !PpmNumber(in, maxValue) || !IsSpace(in.Next())) {
    error = in.Failed() ? "cannot read it" : "bad PPM header";
    return false;
  }
  if (!CheckSize("PPM", width, height, error)) return false;
  if (maxValue != 255) {
    error = "PPM is not 8-bit (maximum value " + std::to_string(maxValue) + ")";
    return false;
  }
  const size_t bytes = static_cast<size_t>(width * height * 3);
  image.rgb.assign(bytes, 0);
  const size_t got = in.Read(image.rgb.data(), bytes);
  if (got < bytes) {
    error = in.Failed() ? "cannot read it"
                        : "PPM is truncated: " + std::to_string(got) + " of " + std::to_string(bytes) +
                              " pixel bytes";
    image.rgb.clear();
    return false;
  }
  image.width = width;
  image.height = height;
  return true;
}

bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  ByteSource in(file);
  return ReadPpm(in, image, error);
}

void EncodePpm(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes) {
  const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bytes.assign(header.begin(), header.end());
  bytes.insert(bytes.end(), rgb, rgb + width * height * 3);
}

} // namespace mirelda::tool

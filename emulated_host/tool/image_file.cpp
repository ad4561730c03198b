#include "image_file.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// PNG comes from libpng where the platform has it, and from stb's single-file codecs
// where it does not (the Windows cross build).
#define MIRELDA_PNG_NONE 0
#define MIRELDA_PNG_LIBPNG 1
#define MIRELDA_PNG_STB 2
#if MIRELDA_PNG_BACKEND == MIRELDA_PNG_LIBPNG
#include <png.h>
#elif MIRELDA_PNG_BACKEND == MIRELDA_PNG_STB
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
#endif

namespace mirelda::tool {
namespace {

// Larger pictures than any host viewport; refused before memory is committed to them.
constexpr int64_t kMaxFilePixels = int64_t{1} << 28;

bool EndsWith(const std::string &text, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One header number of a PPM, after white space and comments.
bool PpmNumber(const std::vector<uint8_t> &file, size_t &at, int64_t &value) {
  for (;;) {
    while (at < file.size() && IsSpace(file[at])) ++at;
    if (at < file.size() && file[at] == '#') {
      while (at < file.size() && file[at] != '\n') ++at;
      continue;
    }
    break;
  }
  if (at >= file.size() || file[at] < '0' || file[at] > '9') return false;
  value = 0;
  while (at < file.size() && file[at] >= '0' && file[at] <= '9') {
    value = value * 10 + (file[at] - '0');
    if (value > 1000000000) return false;
    ++at;
  }
  return true;
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

#if MIRELDA_PNG_BACKEND == MIRELDA_PNG_LIBPNG
bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size())) {
    error = std::string("bad PNG: ") + png.message;
    return false;
  }
  if (int64_t{png.width} * png.height > kMaxFilePixels) {
    png_image_free(&png);
    error = "PNG is too large";
    return false;
  }
  png.format = PNG_FORMAT_RGB;
  image.width = png.width;
  image.height = png.height;
  image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    error = std::string("bad PNG: ") + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

bool EncodePng(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
               std::string &error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, rgb, 0, nullptr)) {
    error = "cannot write " + path + ": " + png.message;
    return false;
  }
  return true;
}
#elif MIRELDA_PNG_BACKEND == MIRELDA_PNG_STB
bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  if (file.size() > static_cast<size_t>(INT32_MAX)) {
    error = "PNG is too large";
    return false;
  }
  const int length = static_cast<int>(file.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(file.data(), length, &width, &height, &channels)) {
    error = std::string("bad PNG: ") + stbi_failure_reason();
    return false;
  }
  if (int64_t{width} * height > kMaxFilePixels) {
    error = "PNG is too large";
    return false;
  }
  uint8_t *pixels = stbi_load_from_memory(file.data(), length, &width, &height, &channels, 3);
  if (pixels == nullptr) {
    error = std::string("bad PNG: ") + stbi_failure_reason();
    return false;
  }
  image.width = width;
  image.height = height;
  image.rgb.assign(pixels, pixels + static_cast<size_t>(width) * height * 3);
  stbi_image_free(pixels);
  return true;
}

bool EncodePng(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
               std::string &error) {
  if (!stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 3, rgb,
                      static_cast<int>(width * 3))) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}
#endif

} // namespace

bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  if (file.size() < 2 || file[0] != 'P' || file[1] != '6') {
    error = "not a binary PPM (P6)";
    return false;
  }
  size_t at = 2;
  int64_t width = 0, height = 0, maxValue = 0;
  if (!PpmNumber(file, at, width) || !PpmNumber(file, at, height) ||
      !PpmNumber(file, at, maxValue) || at >= file.size() || !IsSpace(file[at])) {
    error = "bad PPM header";
    return false;
  }
  ++at; // the one white-space byte before the pixels
  if (width < 1 || height < 1 || width * height > kMaxFilePixels) {
    error = "bad PPM size " + std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  if (maxValue != 255) {
    error = "PPM is not 8-bit (maximum value " + std::to_string(maxValue) + ")";
    return false;
  }
  const size_t bytes = static_cast<size_t>(width * height * 3);
  if (file.size() - at < bytes) {
    error = "PPM is truncated: " + std::to_string(file.size() - at) + " of " +
            std::to_string(bytes) + " pixel bytes";
    return false;
  }
  image.width = width;
  image.height = height;
  image.rgb.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at + bytes));
  return true;
}

bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  bool ok = false;
  if (file.size() >= 8 && std::memcmp(file.data(), kPngSignature, 8) == 0) {
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
    ok = DecodePng(file, image, error);
#else
    error = "this build reads no PNG; use a PPM";
#endif
  } else {
    ok = DecodePpm(file, image, error);
  }
  if (!ok) error = path + ": " + error;
  return ok;
}

bool IsWritableImageName(const std::string &path) {
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
  if (EndsWith(path, ".png")) return true;
#endif
  return EndsWith(path, ".ppm");
}

bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error) {
  if (EndsWith(path, ".ppm")) {
    std::ofstream out(path, std::ios::binary);
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char *>(rgb), static_cast<std::streamsize>(width * height * 3));
    if (!out) error = "cannot write " + path;
    return static_cast<bool>(out);
  }
#if MIRELDA_PNG_BACKEND != MIRELDA_PNG_NONE
  if (EndsWith(path, ".png")) return EncodePng(path, width, height, rgb, error);
#endif
  error = path + ": the name must end in .png or .ppm";
  return false;
}

} // namespace mirelda::tool

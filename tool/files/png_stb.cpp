// PNG by stb's header-only codecs (Debian's libstb-dev), the codec of the builds for
// platforms without libpng: the Windows cross build, as Debian packages no libpng for mingw.
// Only the PNG parts are compiled, and no stdio: the tool reads and writes the bytes itself.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>

#include "png_codec.h"

namespace mirelda::tool {
namespace {

void AppendBytes(void *context, void *data, int size) {
  const uint8_t *begin = static_cast<const uint8_t *>(data);
  static_cast<std::vector<uint8_t> *>(context)->insert(static_cast<std::vector<uint8_t> *>(context)->end(),
                                                       begin, begin + size);
}

} // namespace

bool HasPng() { return true; }

bool DecodePngBackend(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  int width = 0, height = 0, channels = 0;
  // Asked for three channels, stb keeps high bytes, spreads grey and drops alpha.
  uint8_t *pixels =
      stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 3);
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

bool EncodePngBackend(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes,
                      std::string &error) {
  bytes.clear();
  if (!stbi_write_png_to_func(AppendBytes, &bytes, static_cast<int>(width), static_cast<int>(height), 3, rgb,
                              static_cast<int>(width * 3))) {
    error = "cannot encode the PNG";
    return false;
  }
  return true;
}

} // namespace mirelda::tool

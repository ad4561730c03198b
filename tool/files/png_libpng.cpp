// PNG by libpng, the codec of the builds for platforms that have it (Linux).
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "png_codec.h"

namespace mirelda::tool {
namespace {

struct PngInput {
  const uint8_t *data;
  size_t size;
  size_t at;
  char message[160];
};

void PngRead(png_structp png, png_bytep out, size_t size) {
  PngInput *input = static_cast<PngInput *>(png_get_io_ptr(png));
  // `at` never passes `size`, so the subtraction cannot wrap; adding `at` and the requested size
  // instead could.
  if (input->size - input->at < size) png_error(png, "the file ends early");
  std::memcpy(out, input->data + input->at, size);
  input->at += size;
}

void PngError(png_structp png, png_const_charp message) {
  PngInput *input = static_cast<PngInput *>(png_get_error_ptr(png));
  std::snprintf(input->message, sizeof(input->message), "%s", message);
  // libpng requires that an error handler not return. The jump lands in ReadPngRows, so the
  // message must be copied out first.
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Only plain data lives between the setjmp and libpng's longjmp: the pixels and row
// pointers belong to the caller.
bool ReadPngRows(png_structp png, png_infop info, RgbImage &image, std::vector<png_bytep> &rows) {
  // setjmp returns 0 when first called and nonzero when PngError jumps back, so any libpng error
  // below leaves through this return.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const int64_t width = png_get_image_width(png, info);
  const int64_t height = png_get_image_height(png, info);
  std::string ignored;
  // The size is bounded before the pixels are allocated. CheckSize's own reason is dropped, as the
  // caller reports what PngError stored.
  if (!CheckSize("PNG", width, height, ignored)) png_error(png, "image too large");
  // As stb reduces them: high bytes, grey spread to three channels, alpha dropped.
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows below are laid out at three bytes a pixel, 1920 bytes for a width of 640; a longer
  // row would make libpng write past its place.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width * 3)) png_error(png, "unexpected row layout");
  image.rgb.assign(static_cast<size_t>(width * height * 3), 0);
  rows.resize(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = image.rgb.data() + y * width * 3;
  png_read_image(png, rows.data());
  image.width = width;
  image.height = height;
  return true;
}

} // namespace

bool HasPng() { return true; }

bool DecodePngBackend(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  // The preset message is what gets reported when creating libpng's structures fails without a
  // call to PngError.
  PngInput input{file.data(), file.size(), 0, "out of memory"};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, PngError, PngWarning);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info != nullptr) {
    png_set_read_fn(png, &input, PngRead);
    // Held outside ReadPngRows, so that a jump within that function skips no destructor of the row
    // pointers.
    std::vector<png_bytep> rows;
    ok = ReadPngRows(png, info, image, rows);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) {
    // A fault midway leaves some rows decoded, so the pixels are dropped. Width and height are set
    // only after a full read and keep their earlier values here.
    image.rgb.clear();
    error = std::string("bad PNG: ") + input.message;
  }
  return ok;
}

bool EncodePngBackend(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes,
                      std::string &error) {
  png_image png;
  std::memset(&png, 0, sizeof(png));
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no memory given, this call only works out the size needed; the second call writes. The
  // row stride of 0 stands for tightly packed rows.
  if (png_image_write_to_memory(&png, nullptr, &size, 0, rgb, 0, nullptr)) {
    bytes.resize(size);
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb, 0, nullptr)) {
      // The second call sets `size` to the bytes it wrote, so the vector ends where the PNG does.
      bytes.resize(size);
      return true;
    }
  }
  error = std::string("cannot encode the PNG: ") + png.message;
  return false;
}

} // namespace mirelda::tool

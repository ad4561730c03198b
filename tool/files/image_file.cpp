// What ties the picture-file parts together: the format a file holds, told by its first
// bytes; the format a name asks for, told by its ending; and what every PNG codec is spared
// (the signature, the image header's size, a file longer than its size can need). The
// formats themselves are in ppm_file.cpp and png_*.cpp, the size checks in picture.cpp, the
// whole-or-nothing output file in pending_file.cpp.
#include "image_file.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "byte_source.h"
#include "file_name.h"
#include "png_codec.h"
#include "ppm_file.h"
#include "utf8_path.h"

namespace mirelda::tool {
namespace {

namespace fs = std::filesystem;

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The signature, then the IHDR chunk's length, type, width and height.
constexpr size_t kPngSizeEnd = 24;

uint32_t BigEndian32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The size a PNG's first chunk declares, checked before a decoder allocates for it.
bool CheckPngHeader(const uint8_t *start, size_t size, int64_t &width, int64_t &height, std::string &error) {
  if (size < 8 || std::memcmp(start, kPngSignature, 8) != 0) {
    error = "not a PNG (bad signature)";
    return false;
  }
  if (size < kPngSizeEnd || BigEndian32(start + 8) != 13 || std::memcmp(start + 12, "IHDR", 4) != 0) {
    error = "bad PNG: no image header";
    return false;
  }
  width = BigEndian32(start + 16);
  height = BigEndian32(start + 20);
  return CheckSize("PNG", width, height, error);
}

// How long a PNG of this size can sensibly be: every sample stored at 16 bits
// uncompressed, and room for other chunks.
size_t MaxPngFileBytes(int64_t width, int64_t height) {
  return static_cast<size_t>(width * height * 8 + height + (int64_t{16} << 20));
}

bool ReadPng(ByteSource &in, RgbImage &image, std::string &error) {
  std::vector<uint8_t> file(kPngSizeEnd);
  file.resize(in.Read(file.data(), file.size()));
  int64_t width = 0, height = 0;
  if (!CheckPngHeader(file.data(), file.size(), width, height, error)) return false;
  // One piece past the longest a PNG of its size can be is enough for DecodePng to refuse it.
  const size_t limit = MaxPngFileBytes(width, height);
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t got = kPiece; got == kPiece && file.size() <= limit;) {
    const size_t at = file.size();
    file.resize(at + kPiece);
    got = in.Read(file.data() + at, kPiece);
    file.resize(at + got);
  }
  if (in.Failed()) {
    error = "cannot read it";
    return false;
  }
  return DecodePng(file, image, error);
}

} // namespace

bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error) {
  int64_t width = 0, height = 0;
  if (!CheckPngHeader(file.data(), file.size(), width, height, error)) return false;
  // A build without PNG gives its own reason for any PNG, however long.
  if (HasPng() && file.size() > MaxPngFileBytes(width, height)) {
    error = "PNG file is longer than a " + SizeText(width, height) + " picture can need";
    return false;
  }
  return DecodePngBackend(file, image, error);
}

bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error) {
  std::error_code ignored;
  const fs::path name = PathFromUtf8(path);
  if (path.empty() || fs::is_directory(name, ignored)) {
    error = "cannot open " + (path.empty() ? std::string("\"\"") : path) +
            (path.empty() ? ": an empty name" : ": it is a folder");
    return false;
  }
  std::FILE *file = OpenToRead(name);
  if (file == nullptr) {
    error = "cannot open " + path;
    return false;
  }
  ByteSource in(file);
  bool ok = false;
  if (in.Peek() == kPngSignature[0]) {
    ok = ReadPng(in, image, error);
  } else if (in.Peek() == 'P') {
    ok = ReadPpm(in, image, error);
  } else {
    error = in.Failed() ? "cannot read it" : "neither a binary PPM (P6) nor a PNG";
  }
  std::fclose(file);
  if (!ok) error = path + ": " + error;
  return ok;
}

bool IsWritableImageName(const std::string &path) {
  return (HasPng() && EndsWith(path, ".png")) || EndsWith(path, ".ppm");
}

bool EncodeImage(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                 std::vector<uint8_t> &bytes, std::string &error) {
  if (EndsWith(path, ".ppm")) {
    EncodePpm(width, height, rgb, bytes);
    return true;
  }
  if (HasPng() && EndsWith(path, ".png")) return EncodePngBackend(width, height, rgb, bytes, error);
  error = path + ": the name must end in .png or .ppm";
  return false;
}

bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error) {
  std::vector<uint8_t> bytes;
  return EncodeImage(path, width, height, rgb, bytes, error) && WriteWholeFile(path, bytes, error);
}

} // namespace mirelda::tool

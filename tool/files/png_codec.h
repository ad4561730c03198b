// The PNG codec the build has, behind one interface: the build compiles exactly one of
// png_libpng.cpp (libpng, where the platform has it), png_stb.cpp (stb's header-only
// codecs, for the Windows cross build, as Debian has no libpng for mingw) and png_none.cpp
// (neither found: PPM only). What every codec does alike (the signature, the header's
// size, the file's length) is checked in image_file.cpp before a codec sees the file.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

namespace mirelda::tool {

// Whether the build reads and writes PNG at all.
bool HasPng();

// Decodes a whole PNG whose signature and image header are already checked (CheckSize)
// and which is no longer than a picture of its size can need. Every codec reduces the
// samples alike: 16-bit samples to their high byte, grey spread to three equal channels,
// alpha dropped rather than composited. False and a reason on any fault.
bool DecodePngBackend(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

// The bytes of a PNG of `width` x `height` pixels from `rgb` (width * height * 3 bytes,
// rows top to bottom), in place of what `bytes` held. The pixels are the same from every
// codec; the compressed bytes are not.
bool EncodePngBackend(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes,
                      std::string &error);

} // namespace mirelda::tool

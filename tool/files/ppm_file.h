// Binary PPM (P6, 8-bit), the tool's plain picture format: its reader, from a ByteSource
// or from a whole file in memory, and its writer. Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "picture.h"

namespace mirelda::tool {

// Reads the header, checks its size (CheckSize) before anything is allocated for the
// pixels, then reads exactly the pixels it announces, nothing after them. False and a
// reason on any fault.
bool ReadPpm(ByteSource &in, RgbImage &image, std::string &error);

// Decodes a whole PPM held in memory, as ReadPpm reads one.
bool DecodePpm(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

// The bytes of a PPM of `width` x `height` pixels from `rgb` (width * height * 3 bytes,
// rows top to bottom), in place of what `bytes` held.
void EncodePpm(int64_t width, int64_t height, const uint8_t *rgb, std::vector<uint8_t> &bytes);

} // namespace mirelda::tool

// Reading and writing the picture files the tool takes and makes, binary PPM (P6, 8-bit)
// and PNG, through one entry point each way that tells the format: a file's first bytes, a
// name's ending. It is the header the library's users include, and brings picture.h (the
// picture and its limits), ppm_file.h (the PPM's own reader and writer) and pending_file.h
// (the output files, whole or not at all) with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pending_file.h"
#include "picture.h"
#include "ppm_file.h"

namespace mirelda::tool {

// Decides the format by the file's first bytes, and checks the size a header declares
// before anything is allocated for the pixels. PNG samples are reduced the same way by
// every build: 16-bit samples to their high byte, grey to three equal channels, alpha
// dropped (not composited). False and a reason on any fault. `path` is UTF-8, as every
// name here.
bool ReadImageFile(const std::string &path, RgbImage &image, std::string &error);

// The format by the name's ending: ".png" or ".ppm"; ".png" only where the build has PNG.
bool IsWritableImageName(const std::string &path);

// The encoded bytes of a picture, in the format its name's ending says.
bool EncodeImage(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                 std::vector<uint8_t> &bytes, std::string &error);
// Those bytes at `path`, whole or not at all (WriteWholeFile).
bool WriteImageFile(const std::string &path, int64_t width, int64_t height, const uint8_t *rgb,
                    std::string &error);

// Decodes a whole PNG held in memory, its size checked as ReadImageFile checks it; false
// with a reason where the build reads no PNG.
bool DecodePng(const std::vector<uint8_t> &file, RgbImage &image, std::string &error);

} // namespace mirelda::tool

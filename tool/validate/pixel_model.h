// The validator's own account of what a capture must produce: the output size and the
// source pixel behind each output pixel by the nearest rule, and the picture the validator
// serves, whose every pixel can be recomputed from its coordinates. Written from the
// caller's contract alone, so that a fault in the module cannot hide behind shared code.
//
// Plain functions and an immutable picture: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewport_image.h"

namespace mirelda::validate {

struct OutputSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The longer side m of a w x h source (h on a tie); past maxSize both sides are scaled by
// maxSize / m, rounding down; otherwise the source's own size, never enlarged.
OutputSize NearestOutputSize(int64_t width, int64_t height, int64_t maxSize);

// The source column (row) behind output column (row) `index`: index * source / output.
inline int64_t NearestSource(int64_t index, int64_t sourceSide, int64_t outputSide) {
  return index * sourceSide / outputSide;
}

// The served picture's pixel at (x, y): three bytes, red, green, blue, mixed from both
// coordinates so that a pixel differs from its neighbours in every direction and a pixel
// taken from the wrong place shows.
void PatternPixel(int64_t x, int64_t y, uint8_t rgb[3]);

// The pattern as the host's picture, of any reported size; it holds no pixels. Its rows
// come to the host's reader already as RGB8, so that the largest sources cost no
// conversion.
class PatternImage final : public host::ViewportImage {
public:
  PatternImage(int64_t width, int64_t height) : width_(width), height_(height) {}
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  void NativeRow(int64_t y, int64_t x, int64_t count, host::NativePixel *out) const override;
  bool Rgb8Row(int64_t y, int64_t x, int64_t count, uint8_t *out) const override;

private:
  int64_t width_, height_;
};

// Compares the first `rows` output rows in `pixels` (tw x th pixels of a w x h source)
// with the model. "" when they agree; otherwise which pixel is wrong first, what it holds
// and what the rule takes, which source pixel nearby it came from when one does, and how
// many pixels are wrong.
std::string CompareWithModel(const uint8_t *pixels, int64_t w, int64_t h, int64_t tw, int64_t th,
                             int64_t rows);

// The model's whole output, tw x th pixels of 3 bytes, rows packed.
std::vector<uint8_t> ModelOutput(int64_t w, int64_t h, int64_t tw, int64_t th);

// Whether output row `row` of a tw-wide output equals the model's row.
bool RowMatchesModel(const uint8_t *pixels, int64_t w, int64_t h, int64_t tw, int64_t th, int64_t row);

} // namespace mirelda::validate

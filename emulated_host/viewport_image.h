// Images the emulated host can serve as the active view's picture. The host keeps pixels
// in its own form, 32-bit words 0xAARRGGBB, and its row reader converts them to whatever
// format the module asks for, as a real host's framebuffer would be.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "aligned_bytes.h"

namespace mirelda::host {

using NativePixel = uint32_t; // 0xAARRGGBB

constexpr NativePixel PackNative(uint8_t r, uint8_t g, uint8_t b) {
  return 0xFF000000u | (uint32_t{r} << 16) | (uint32_t{g} << 8) | uint32_t{b};
}

class ViewportImage {
public:
  virtual ~ViewportImage() = default;
  // What the image reports; any value, so that a module's checks can be probed.
  virtual int64_t Width() const = 0;
  virtual int64_t Height() const = 0;
  // `count` pixels of row `y` from column `x`, inside the image.
  virtual void NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const = 0;
  // The two ways past the host's conversion. An image that makes RGB8 itself, one
  // computed from coordinates, writes `count` pixels of row `y` from column `x` here
  // (false: it makes none), so that even the widest pictures cost no conversion.
  virtual bool Rgb8Row(int64_t /*y*/, int64_t /*x*/, int64_t /*count*/, uint8_t * /*out*/) const {
    return false;
  }
  // One that keeps packed RGB8 rows, top to bottom, hands them over once, and the row
  // reader copies from them without a call per row; otherwise null.
  virtual const uint8_t *PackedRgb8() const { return nullptr; }
  // One that keeps its pixels in the host's form hands out row `y`'s Width() words, and
  // the row reader converts straight from them; otherwise null.
  virtual const NativePixel *NativePixels(int64_t /*y*/) const { return nullptr; }
};

// Pixels kept in the host's native form.
class StoredImage final : public ViewportImage {
public:
  // From packed RGB8, rows top to bottom.
  StoredImage(int64_t width, int64_t height, const uint8_t *rgb);
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  void NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const override;
  const NativePixel *NativePixels(int64_t y) const override { return pixels_.data() + y * width_; }

private:
  int64_t width_;
  int64_t height_;
  std::vector<NativePixel> pixels_;
};

// Pixels kept as packed RGB8, so that the host's row reader is a plain copy. The picture
// starts on a cache line, as a framebuffer does.
class Rgb8Image final : public ViewportImage {
public:
  // From packed RGB8, rows top to bottom: 3 * width * height bytes, copied.
  Rgb8Image(int64_t width, int64_t height, const uint8_t *rgb);
  // The same, kept where they are: shared with whoever else reads them.
  Rgb8Image(int64_t width, int64_t height, std::shared_ptr<const AlignedBytes> rgb);
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  void NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const override;
  const uint8_t *PackedRgb8() const override { return rgb_->data(); }

private:
  int64_t width_;
  int64_t height_;
  std::shared_ptr<const AlignedBytes> rgb_;
};

// Pixels computed from their coordinates when read: any reported size costs no memory.
class ComputedImage final : public ViewportImage {
public:
  using PixelFunction = std::function<NativePixel(int64_t x, int64_t y)>;
  ComputedImage(int64_t width, int64_t height, PixelFunction pixel);
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  void NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const override;

private:
  int64_t width_;
  int64_t height_;
  PixelFunction pixel_;
};

// Pixels drawn by a function of their coordinates into the host's native form, as a host
// keeps a view's drawn picture, and read from there. Each row is drawn the first time any
// reader asks for it, and only then: a capture reads a few rows of a large picture, and a
// picture drawn whole when set would cost every host made a tenth of a second for its
// default scene, and a second and a half at 8192x4096, mostly for rows no one reads. Rows
// are drawn under the image's own lock, so that readers on several threads (a host that
// does not serialise its calls, two hosts sharing a picture) draw each once; a row once
// drawn is read without it. Sides of 1 or more; 4 bytes a pixel are set aside when made,
// and touched as rows are drawn.
class DrawnImage final : public ViewportImage {
public:
  DrawnImage(int64_t width, int64_t height, ComputedImage::PixelFunction pixel);
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  void NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const override;
  const NativePixel *NativePixels(int64_t y) const override;

private:
  struct Free {
    void operator()(NativePixel *pixels) const { FreeCacheLineAligned(pixels); }
  };
  int64_t width_;
  int64_t height_;
  ComputedImage::PixelFunction pixel_;
  std::unique_ptr<NativePixel[], Free> pixels_; // rows top to bottom, on a cache line
  std::unique_ptr<std::atomic<bool>[]> drawn_;  // one a row
  mutable std::mutex drawing_;
};

// The row reader's conversion: `count` pixels of the host's form to their red, green and
// blue bytes, 3 * count of them at `out`.
void NativeToRgb8(const NativePixel *pixels, int64_t count, uint8_t *out);

// The red, green and blue bytes of every pixel of row `y`, as a module should receive them.
void ExpectedRgb8Row(const ViewportImage &image, int64_t y, uint8_t *out);

} // namespace mirelda::host

/*
 * Supplies rows of 0xAARRGGBB words for images that differ in when those words are made: converted
 * once on construction, repacked from RGB8 at each read, computed at each read, or drawn on first
 * use and kept. Pixels lie at y * width + x, and no read checks its range, so callers must stay
 * inside the image. The drawn kind fills its pixels during const reads, guarded by a lock and a
 * flag per row.
 */
#include "viewport_image.h"

#include <cstring>
#include <new>

namespace mirelda::host {

StoredImage::StoredImage(int64_t width, int64_t height, const uint8_t *rgb)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width * height)) {
  // Pixel 2 comes from bytes 6, 7 and 8, so rgb must hold 3 * width * height bytes.
  for (size_t i = 0; i < pixels_.size(); ++i)
    pixels_[i] = PackNative(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
}

void StoredImage::NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const {
  std::memcpy(out, pixels_.data() + y * width_ + x, static_cast<size_t>(count) * sizeof(*out));
}

Rgb8Image::Rgb8Image(int64_t width, int64_t height, const uint8_t *rgb)
    : Rgb8Image(width, height,
                std::make_shared<const AlignedBytes>(rgb, static_cast<size_t>(width * height * 3))) {}

Rgb8Image::Rgb8Image(int64_t width, int64_t height, std::shared_ptr<const AlignedBytes> rgb)
    : width_(width), height_(height), rgb_(std::move(rgb)) {}

void Rgb8Image::NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const {
  const uint8_t *p = rgb_->data() + 3 * (y * width_ + x);
  for (int64_t i = 0; i < count; ++i, p += 3) out[i] = PackNative(p[0], p[1], p[2]);
}

ComputedImage::ComputedImage(int64_t width, int64_t height, PixelFunction pixel)
    : width_(width), height_(height), pixel_(std::move(pixel)) {}

void ComputedImage::NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const {
  for (int64_t i = 0; i < count; ++i) out[i] = pixel_(x + i, y);
}

// The trailing () on the array starts every flag at false, meaning not yet drawn.
DrawnImage::DrawnImage(int64_t width, int64_t height, ComputedImage::PixelFunction pixel)
    : width_(width), height_(height), pixel_(std::move(pixel)),
      pixels_(static_cast<NativePixel *>(
          AllocateCacheLineAligned(static_cast<size_t>(width * height) * sizeof(NativePixel)))),
      drawn_(new std::atomic<bool>[static_cast<size_t>(height)]()) {
  if (!pixels_) throw std::bad_alloc();
}

const NativePixel *DrawnImage::NativePixels(int64_t y) const {
  NativePixel *row = pixels_.get() + y * width_;
  std::atomic<bool> &drawn = drawn_[static_cast<size_t>(y)];
  // The acquire pairs with the release store below: a reader that sees true also sees the finished
  // row.
  if (!drawn.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(drawing_);
    // Checked again because another thread may have drawn the row while this one waited; the lock
    // already orders the two, so relaxed is enough.
    if (!drawn.load(std::memory_order_relaxed)) {
      for (int64_t x = 0; x < width_; ++x) row[x] = pixel_(x, y);
      drawn.store(true, std::memory_order_release);
    }
  }
  return row;
}

void DrawnImage::NativeRow(int64_t y, int64_t x, int64_t count, NativePixel *out) const {
  std::memcpy(out, NativePixels(y) + x, static_cast<size_t>(count) * sizeof(*out));
}

// Writes 3 * Width() bytes at out, dropping the alpha byte.
void ExpectedRgb8Row(const ViewportImage &image, int64_t y, uint8_t *out) {
  std::vector<NativePixel> row(static_cast<size_t>(image.Width()));
  image.NativeRow(y, 0, image.Width(), row.data());
  for (NativePixel p : row) {
    *out++ = static_cast<uint8_t>(p >> 16);
    *out++ = static_cast<uint8_t>(p >> 8);
    *out++ = static_cast<uint8_t>(p);
  }
}

} // namespace mirelda::host

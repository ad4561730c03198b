/*
 * Recomputes from coordinates alone what a nearest-neighbour capture of the pattern must hold, and
 * checks a buffer against it. PatternPixel is the one source of colour: the served rows, the model
 * output and both comparisons call it, so no picture is stored. The comparisons map output
 * coordinates back through NearestSource and read the buffer as packed 3-byte pixels without row
 * padding.
 */
#include "pixel_model.h"

#include <cstdio>
#include <vector>

namespace mirelda::validate {

OutputSize NearestOutputSize(int64_t width, int64_t height, int64_t maxSize) {
  const int64_t longer = width > height ? width : height;
  if (longer <= maxSize) return {width, height};
  // Multiplying before dividing keeps the fraction until the end: 1920 x 1080 at 640 gives 640 and
  // 640 * 1080 / 1920 = 360. The longer side comes out as exactly maxSize.
  return {maxSize * width / longer, maxSize * height / longer};
}

void PatternPixel(int64_t x, int64_t y, uint8_t rgb[3]) {
  // A 32-bit mix of both coordinates: neighbours, and pixels a row or a column apart,
  // never share all three bytes but by a 1 in 16 million chance.
  uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  // A product carries only upwards, so its low byte depends on the coordinates' low bytes alone;
  // the shifts bring high bits down into the bytes kept.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  rgb[0] = static_cast<uint8_t>(h);
  rgb[1] = static_cast<uint8_t>(h >> 8);
  rgb[2] = static_cast<uint8_t>(h >> 16);
}

void PatternImage::NativeRow(int64_t y, int64_t x, int64_t count, host::NativePixel *out) const {
  uint8_t rgb[3];
  for (int64_t i = 0; i < count; ++i) {
    PatternPixel(x + i, y, rgb);
    out[i] = host::PackNative(rgb[0], rgb[1], rgb[2]);
  }
}

bool PatternImage::Rgb8Row(int64_t y, int64_t x, int64_t count, uint8_t *out) const {
  for (int64_t i = 0; i < count; ++i, out += 3) PatternPixel(x + i, y, out);
  return true;
}

namespace {

std::string Bytes(const uint8_t *rgb) {
  char text[16];
  std::snprintf(text, sizeof(text), "%02x %02x %02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

std::string Point(int64_t x, int64_t y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

bool Same(const uint8_t *a, const uint8_t *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

} // namespace

std::vector<uint8_t> ModelOutput(int64_t w, int64_t h, int64_t tw, int64_t th) {
  std::vector<uint8_t> out(static_cast<size_t>(tw * th * 3));
  // With w = 4 and tw = 2, output columns 0 and 1 take source columns 0 and 2.
  for (int64_t i = 0; i < th; ++i)
    for (int64_t j = 0; j < tw; ++j)
      PatternPixel(NearestSource(j, w, tw), NearestSource(i, h, th), out.data() + 3 * (i * tw + j));
  return out;
}

bool RowMatchesModel(const uint8_t *pixels, int64_t w, int64_t h, int64_t tw, int64_t th, int64_t row) {
  const int64_t sy = NearestSource(row, h, th);
  uint8_t expected[3];
  for (int64_t j = 0; j < tw; ++j) {
    PatternPixel(NearestSource(j, w, tw), sy, expected);
    if (!Same(pixels + 3 * (row * tw + j), expected)) return false;
  }
  return true;
}

std::string CompareWithModel(const uint8_t *pixels, int64_t w, int64_t h, int64_t tw, int64_t th,
                             int64_t rows) {
  // The source columns are the same for every row, so their divisions are done once.
  std::vector<int64_t> columns(static_cast<size_t>(tw));
  for (int64_t j = 0; j < tw; ++j) columns[static_cast<size_t>(j)] = NearestSource(j, w, tw);
  int64_t wrong = 0, firstJ = -1, firstI = -1;
  uint8_t expected[3];
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t sy = NearestSource(i, h, th);
    for (int64_t j = 0; j < tw; ++j) {
      PatternPixel(columns[static_cast<size_t>(j)], sy, expected);
      if (Same(pixels + 3 * (i * tw + j), expected)) continue;
      // The scan runs row by row, so the first hit is the topmost, then leftmost, wrong pixel; it
      // goes on only to count the rest.
      if (wrong++ == 0) {
        firstJ = j;
        firstI = i;
      }
    }
  }
  if (wrong == 0) return "";

  const uint8_t *got = pixels + 3 * (firstI * tw + firstJ);
  const int64_t sx = columns[static_cast<size_t>(firstJ)], sy = NearestSource(firstI, h, th);
  // The scan has since overwritten expected with later pixels, so the first wrong one's is mixed
  // again.
  PatternPixel(sx, sy, expected);
  std::string text = "output pixel " + Point(firstJ, firstI) + " is " + Bytes(got) +
                     ", where the nearest rule takes source pixel " + Point(sx, sy) + ", " + Bytes(expected);
  // Where it came from instead, when that is close by: the usual faults are a row or a
  // column off, or a rounding the other way.
  constexpr int64_t kReach = 4;
  bool found = false;
  // Searches 9 x 9 source pixels from the top left, and reports the first match rather than the
  // nearest.
  for (int64_t dy = -kReach; dy <= kReach && !found; ++dy)
    for (int64_t dx = -kReach; dx <= kReach && !found; ++dx) {
      const int64_t x = sx + dx, y = sy + dy;
      if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= w || y >= h) continue;
      uint8_t candidate[3];
      PatternPixel(x, y, candidate);
      if (Same(candidate, got)) {
        text += "; it holds source pixel " + Point(x, y);
        found = true;
      }
    }
  text += " (" + std::to_string(wrong) + " of " + std::to_string(rows * tw) + " pixels wrong)";
  return text;
}

} // namespace mirelda::validate

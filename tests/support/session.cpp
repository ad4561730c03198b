/*
 * Makes the tests' source pictures, computes by integer division alone the RGB bytes a capture of
 * them must equal, and joins the ledger's problems into text.
 */
#include "session.h"

#include <random>

namespace mirelda::test {

std::shared_ptr<host::ViewportImage> RandomImage(int64_t width, int64_t height, uint32_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes with every
  // library.
  std::mt19937 random(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
  for (uint8_t &byte : rgb) byte = static_cast<uint8_t>(random());
  return std::make_shared<host::StoredImage>(width, height, rgb.data());
}

std::shared_ptr<host::ViewportImage> SizedImage(int64_t width, int64_t height) {
  return std::make_shared<host::ComputedImage>(width, height, [](int64_t x, int64_t y) {
    // The casts wrap at 256: pixel (300, 5) packs 44, 5 and 41.
    return host::PackNative(static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x ^ y));
  });
}

std::vector<uint8_t> ReferenceScale(const host::ViewportImage &image, int64_t targetWidth,
                                    int64_t targetHeight) {
  const int64_t w = image.Width(), h = image.Height();
  std::vector<uint8_t> row(static_cast<size_t>(w * 3));
  std::vector<uint8_t> out;
  for (int64_t i = 0; i < targetHeight; ++i) {
    host::ExpectedRgb8Row(image, i * h / targetHeight, row.data());
    for (int64_t j = 0; j < targetWidth; ++j) {
      // Multiplying first keeps the fraction, and sx stays below w: 5 columns to 3 read 0, 1 and
      // 3.
      const int64_t sx = j * w / targetWidth;
      out.insert(out.end(), row.begin() + sx * 3, row.begin() + sx * 3 + 3);
    }
  }
  return out;
}

std::string LedgerReport(const host::EmulatedHost &host) {
  std::string report;
  for (const std::string &problem : host.GetLedger().Problems()) report += problem + "\n";
  return report;
}

} // namespace mirelda::test

// The output size and the nearest-neighbour pixels, held to the plain reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "guarded_buffer.h"
#include "scenes.h"
#include "session.h"

namespace mirelda::test {
namespace {

// One worked case: a source size, the limit on the longer output side, and the size the capture
// must report. The targets are written out by hand, so the sizing rule is checked without
// repeating its arithmetic.
struct Scaling {
  int64_t width, height;
  int32_t maxSize;
  int32_t targetWidth, targetHeight;
};

// Pictures within the limit keep their size (300x200 at 1280); larger ones shrink until the longer
// side equals it, the other side rounding down: 1000x999 at 500 gives 500 * 999 / 1000 = 499.
// PackedRgb8PicturesMatchTheReference picks entries by index, so add new ones at the end.
const Scaling kScalings[] = {
    {1920, 1080, 640, 640, 360},   {1000, 999, 500, 500, 499},    {300, 200, 1280, 300, 200},
    {1080, 1920, 640, 360, 640},   {640, 640, 640, 640, 640},     {700, 700, 64, 64, 64},
    {5, 160, 64, 2, 64},           {160, 5, 64, 64, 2},           {1281, 2, 1280, 1280, 1},
    {8192, 4096, 1280, 1280, 640}, {3840, 2160, 1280, 1280, 720}, {1, 1, 1280, 1, 1},
    {65, 64, 64, 64, 63},
};

// The capture into a buffer that ends at a guard page, its bytes compared to the
// reference, every source row read at most once and in order.
void ExpectScaledLikeReference(const std::shared_ptr<host::ViewportImage> &image, int32_t maxSize,
                               int32_t targetWidth, int32_t targetHeight) {
  host::HostSettings settings;
  settings.image = image;
  Session session(settings);
  // A failed ASSERT leaves only this helper; the loops that call it go on to their next case.
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  const size_t bytes = static_cast<size_t>(targetWidth) * targetHeight * 3;
  host::GuardedBuffer buffer(bytes, 0x5A);

  // The size passed is exactly what the output needs, so a capture that asks for any spare room
  // fails here.
  const CaptureCall call = session.Capture(buffer.Data(), static_cast<int32_t>(bytes), maxSize);

  ASSERT_EQ(call.code, CAPTURE_OK);
  ASSERT_EQ(call.width, targetWidth);
  ASSERT_EQ(call.height, targetHeight);
  const std::vector<uint8_t> expected = ReferenceScale(*image, targetWidth, targetHeight);
  EXPECT_EQ(std::memcmp(buffer.Data(), expected.data(), bytes), 0);
  const std::vector<int64_t> &rows = session.Host().RowsRead();
  // One read per output row. As the output is never taller than the source, neighbouring output
  // rows come from different source rows, which is why the order below can be strict.
  ASSERT_EQ(rows.size(), static_cast<size_t>(targetHeight));
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1], rows[i]);
  EXPECT_EQ(LedgerReport(session.Host()), "");
}

TEST(Fill, WorkedSizesMatchTheReference) {
  uint32_t seed = 1;
  for (const Scaling &s : kScalings) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " -> " +
                 std::to_string(s.maxSize));
    // Stored where small enough; the largest come computed from coordinates.
    const auto image = s.width * s.height <= 4096 * 4096 ? RandomImage(s.width, s.height, seed++)
                                                         : SizedImage(s.width, s.height);
    ExpectScaledLikeReference(image, s.maxSize, s.targetWidth, s.targetHeight);
  }
}

// The host's scenes, drawn into its own pixels as the module reads their rows and
// converted by its row reader: what the module copies is the picture, whole (641x359 at
// maxSize 641) or scaled, at rest and moving.
TEST(Fill, ScenesMatchTheReference) {
  for (const std::string &name : host::SceneNames())
    for (const int64_t frame : {int64_t{0}, int64_t{29}}) {
      SCOPED_TRACE(name + " frame " + std::to_string(frame));
      ExpectScaledLikeReference(host::MakeScene(name, 641, 359, frame), 641, 641, 359);
      ExpectScaledLikeReference(host::MakeScene(name, 1920, 1080, frame), 640, 640, 360);
    }
}

TEST(Fill, RandomSizesMatchTheReference) {
  // The fixed seed makes each run draw the same sizes, so a failing round can be repeated.
  std::mt19937 random(20261222);
  for (int round = 0; round < 40; ++round) {
    const int64_t width = 1 + random() % 1500, height = 1 + random() % 1500;
    const int32_t maxSize = 64 + static_cast<int32_t>(random() % 1217);
    const int64_t longer = width > height ? width : height;
    // Multiplying before dividing keeps the longer side exactly at maxSize and rounds the other
    // down only once.
    const int64_t tw = longer > maxSize ? maxSize * width / longer : width;
    const int64_t th = longer > maxSize ? maxSize * height / longer : height;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " -> " + std::to_string(maxSize));
    // A very thin picture can round to nothing: 1500x1 at 64 gives a height of 64 / 1500 = 0. Such
    // draws are skipped.
    if (tw < 1 || th < 1) continue;
    ASSERT_LE(tw, maxSize);
    ASSERT_LE(th, maxSize);
    ExpectScaledLikeReference(RandomImage(width, height, static_cast<uint32_t>(round)), maxSize,
                              static_cast<int32_t>(tw), static_cast<int32_t>(th));
  }
}

// A host that keeps the picture as packed RGB8 copies rows straight out of it.
TEST(Fill, PackedRgb8PicturesMatchTheReference) {
  std::mt19937 random(7);
  // 1920x1080, 1000x999, 1281x2 and 1x1; the last two have packed rows of 3843 and 3 bytes, which
  // are not multiples of four.
  for (const Scaling &s : {kScalings[0], kScalings[1], kScalings[8], kScalings[11]}) {
    std::vector<uint8_t> rgb(static_cast<size_t>(s.width * s.height * 3));
    for (auto &byte : rgb) byte = static_cast<uint8_t>(random());
    ExpectScaledLikeReference(std::make_shared<host::Rgb8Image>(s.width, s.height, rgb.data()), s.maxSize,
                              s.targetWidth, s.targetHeight);
  }
}

// Output column x takes source column x * 5 / 2 rounded down, so 0 and 2; sampling at pixel
// centres would give 1 and 3.
TEST(Fill, FiveColumnsToTwoTakeColumnsZeroAndTwo) {
  std::vector<uint8_t> rgb(5 * 160 * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = static_cast<uint8_t>((i / 3) % 5); // red = column
  host::HostSettings settings;
  settings.image = std::make_shared<host::StoredImage>(5, 160, rgb.data());
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  std::vector<uint8_t> out(2 * 64 * 3);
  ASSERT_EQ(session.Capture(out.data(), static_cast<int32_t>(out.size()), 64).code, CAPTURE_OK);
  for (size_t row = 0; row < 64; ++row) {
    // An output row is 2 pixels of 3 bytes, so the reds lie at offsets 0 and 3 of each 6.
    EXPECT_EQ(out[row * 6], 0);
    EXPECT_EQ(out[row * 6 + 3], 2);
  }
}

TEST(Fill, WritesNothingPastTheOutputInALargerBuffer) {
  host::HostSettings settings;
  settings.image = RandomImage(1000, 999, 5);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  const int32_t bytes = static_cast<int32_t>(MIRELDA_CAPTURE_BUFFER_BYTES(500));
  host::GuardedBuffer buffer(static_cast<size_t>(bytes), 0x77);
  const CaptureCall call = session.Capture(buffer.Data(), bytes, 500);
  ASSERT_EQ(call.code, CAPTURE_OK);
  ASSERT_EQ(call.width * call.height, 500 * 499);
  // The guard page can't catch a write that stays inside the buffer, so the bytes after the 748500
  // of the picture must still hold the fill value.
  for (size_t i = 500 * 499 * 3; i < buffer.Size(); ++i) ASSERT_EQ(buffer.Data()[i], 0x77) << i;
}

} // namespace
} // namespace mirelda::test

// The tool's picture files: what it accepts, what it refuses, and that what it writes it
// reads back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image_file.h"

namespace mirelda::test {
namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

TEST(ImageFile, DecodesPpmWithCommentsAndSpacing) {
  tool::RgbImage image;
  std::string error;
  ASSERT_TRUE(tool::DecodePpm(Bytes("P6 # made by hand\n2\t1\n# max\n255\nabcdef"), image, error)) << error;
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(image.rgb, Bytes("abcdef"));
}

TEST(ImageFile, RefusesBadPpm) {
  struct Bad {
    const char *name;
    std::string file;
  };
  const Bad cases[] = {
      {"empty", ""},
      {"ASCII PPM", "P3\n1 1\n255\n1 2 3\n"},
      {"no size", "P6\n"},
      {"zero width", "P6\n0 1\n255\n"},
      {"16-bit", "P6\n1 1\n65535\n123456"},
      {"truncated", "P6\n2 2\n255\nabcdefghijk"},
      {"huge", "P6\n999999999 999999999\n255\nabc"},
      {"letters in size", "P6\n1x 1\n255\nabc"},
      {"no space before pixels", "P6\n1 1\n255"},
  };
  for (const Bad &bad : cases) {
    SCOPED_TRACE(bad.name);
    tool::RgbImage image;
    std::string error;
    EXPECT_FALSE(tool::DecodePpm(Bytes(bad.file), image, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ImageFile, WritesWhatItReads) {
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252, 0, 0, 0, 255, 255, 255};
  std::vector<std::string> names = {"image_file_test.ppm"};
#if MIRELDA_HAVE_PNG
  names.push_back("image_file_test.png");
#endif
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    std::string error;
    ASSERT_TRUE(tool::WriteImageFile(name, 3, 2, rgb.data(), error)) << error;
    tool::RgbImage image;
    ASSERT_TRUE(tool::ReadImageFile(name, image, error)) << error;
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.rgb, rgb);
    std::remove(name.c_str());
  }
}

TEST(ImageFile, MissingFileIsAnError) {
  tool::RgbImage image;
  std::string error;
  EXPECT_FALSE(tool::ReadImageFile("no/such/file.ppm", image, error));
  EXPECT_NE(error.find("no/such/file.ppm"), std::string::npos);
}

} // namespace
} // namespace mirelda::test

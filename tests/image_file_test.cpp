// The tool's picture files: what it accepts, what it refuses, and that what it writes it
// reads back unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "image_file.h"
#include "scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirelda::test {
namespace {

// The text passes through std::string, so a literal would be cut at its first NUL byte; those
// given here hold none.
std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// A space, a tab, a newline or a # comment may stand between the header's fields. The one newline
// after 255 ends the header, and the six bytes behind it are the 2x1 pixels, three bytes each.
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
  // The truncated case holds 11 of the 12 bytes a 2x2 picture needs. The 16-bit one holds exactly
  // the six its pixel would take, so only its maximum value can be the reason to refuse it. P616
  // 12 255 must not be read as P6 with a size of 16x12.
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
      {"number run into the magic", "P616 12 255\nabc"},
      {"numbers run together", "P6\n1 1255\nabc"},
      {"wider than the tool serves", "P6\n8193 1\n255\nabc"},
      {"more pixels than the tool serves", "P6\n8192 4097\n255\nabc"},
      {"endless comment", "P6\n#" + std::string(5000, 'x') + "\n1 1\n255\nabc"},
  };
  for (const Bad &bad : cases) {
    SCOPED_TRACE(bad.name);
    tool::RgbImage image;
    // Fresh for each case: a message left by the one before would satisfy the check below.
    std::string error;
    EXPECT_FALSE(tool::DecodePpm(Bytes(bad.file), image, error));
    EXPECT_FALSE(error.empty());
  }
}

// A header's size is checked against the tool's limit before any pixel is allocated.
TEST(ImageFile, RefusesPngLargerThanTheToolServesFromItsHeader) {
  struct Case {
    const char *name;
    uint32_t width, height;
  };
  const Case cases[] = {{"16384 a side", 16384, 16384},
                        {"8193 wide", 8193, 1},
                        {"zero high", 1, 0},
                        {"one pixel too many", 8192, 4097}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                 0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // PNG stores numbers high byte first, so 8193 (0x2001) is appended as 00 00 20 01.
    for (uint32_t v : {c.width, c.height})
      for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(v >> shift));
    // Eight bits a sample, RGB, zeros for the three methods, then a zero checksum. The file stops
    // there, with no pixel data.
    file.insert(file.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});
    tool::RgbImage image;
    std::string error;
    EXPECT_FALSE(tool::DecodePng(file, image, error));
    // The text is checked because the file is incomplete too: failure alone would not show that
    // the size was the reason.
    EXPECT_NE(error.find("outside what the tool serves"), std::string::npos) << error;
  }
  tool::RgbImage image;
  std::string error;
  EXPECT_FALSE(tool::DecodePng(Bytes("\x89PNX\r\n\x1a\n"), image, error));
  EXPECT_NE(error.find("bad signature"), std::string::npos) << error;
}

// Both PNG decoders the builds use must give these: 16-bit samples by their high byte,
// grey spread to three channels, alpha and transparency dropped, not composited.
TEST(ImageFile, ReducesPngSamplesTheSameWayInEveryBuild) {
  if (!tool::IsWritableImageName("any.png")) GTEST_SKIP() << "this build has no PNG";
  struct Case {
    const char *file;
    int64_t width, height;
    std::vector<uint8_t> rgb;
  };
  // By its high byte a sample of 0x12FF gives 0x12, where rounding to the nearest eight-bit value
  // would give 0x13.
  const Case cases[] = {
      {"rgb16.png",
       3,
       2,
       {0x12, 0x80, 0xFF, 0x80, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x80, 0xFF, 0x00, 0xFF, 0x00, 0x7F, 0x00, 0x7F,
        0x01}},
      {"grey_alpha16.png", 3, 1, {0x12, 0x12, 0x12, 0xC0, 0xC0, 0xC0, 0xFF, 0xFF, 0xFF}},
      {"rgba8.png", 2, 2, {200, 100, 50, 10, 20, 30, 255, 255, 255, 90, 180, 240}},
      {"palette_alpha.png", 3, 1, {250, 0, 0, 0, 250, 0, 0, 0, 250}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    tool::RgbImage image;
    std::string error;
    ASSERT_TRUE(tool::ReadImageFile(std::string(MIRELDA_FIXTURES_DIR "/") + c.file, image, error)) << error;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.rgb, c.rgb);
  }
}

#ifndef _WIN32
// Sparse files of a terabyte: a PPM is read as far as the pixels its header announces, a
// PNG as far as a picture of its size can need.
TEST(ImageFile, ReadsNoFurtherThanTheHeaderAnnounces) {
  const std::string ppm = "image_file_test_tail.ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n2 1\n255\nabcdef";
  }
  // The added length reads as zeros, so reading to the end would mean a terabyte of them. For a
  // PPM this tail is ignored, not refused.
  std::filesystem::resize_file(ppm, uintmax_t{1} << 40);
  tool::RgbImage image;
  std::string error;
  EXPECT_TRUE(tool::ReadImageFile(ppm, image, error)) << error;
  EXPECT_EQ(image.rgb, Bytes("abcdef"));
  std::remove(ppm.c_str());

  const std::string png = "image_file_test_tail.png";
  std::filesystem::copy_file(MIRELDA_FIXTURES_DIR "/huge_header.png", png,
                             std::filesystem::copy_options::overwrite_existing);
  // A size the tool serves, in place of the fixture's 16384 x 16384.
  {
    // Opened for reading as well, since opening for writing alone would empty the copy.
    std::fstream out(png, std::ios::binary | std::ios::in | std::ios::out);
    // Width and height start at byte 16, after the 8-byte signature and the chunk's 4-byte length
    // and 4-byte type.
    out.seekp(16);
    out.write("\0\0\0\x02\0\0\0\x02", 8);
  }
  std::filesystem::resize_file(png, uintmax_t{1} << 40);
  // Unlike the PPM, the overlong PNG is refused, and for its length: the header's checksum, not
  // rewritten for the new size, must not be the complaint.
  EXPECT_FALSE(tool::ReadImageFile(png, image, error));
  EXPECT_NE(error.find("longer than a 2x2 picture can need"), std::string::npos) << error;
  std::remove(png.c_str());
}
#endif

TEST(ImageFile, WritesWhatItReads) {
  // Six pixels for 3x2, with both 0 and 255 among them; the differing values would show swapped
  // channels or rows.
  const std::vector<uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 250, 251, 252, 0, 0, 0, 255, 255, 255};
  std::vector<std::string> names = {"image_file_test.ppm"};
  if (tool::IsWritableImageName("any.png")) names.push_back("image_file_test.png");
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

TEST(ImageFile, MissingFileOrFolderIsAnError) {
  // On Linux a folder can be opened for reading and fails only at the first read, so a failed open
  // is not enough to catch the second name.
  for (const std::string name : {"no/such/file.ppm", "."}) {
    SCOPED_TRACE(name);
    tool::RgbImage image;
    std::string error;
    EXPECT_FALSE(tool::ReadImageFile(name, image, error));
    EXPECT_NE(error.find("cannot open " + name), std::string::npos) << error;
  }
}

// A file is in place whole, or the target stays as it was: no temporary file is left.
TEST(ImageFile, PendingFileAppearsOnlyOnCommit) {
  const std::filesystem::path folder = "image_file_test_pending";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  const std::string name = (folder / "pending.raw").string();
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  };
  std::string error;
  {
    tool::PendingFile file;
    ASSERT_TRUE(file.Open(name, error)) << error;
    ASSERT_TRUE(file.Write("abc", 3));
    EXPECT_FALSE(std::filesystem::exists(name));
  }
  EXPECT_EQ(entries(), std::vector<std::string>{});
  tool::PendingFile file;
  ASSERT_TRUE(file.Open(name, error)) << error;
  ASSERT_TRUE(file.Write("abc", 3));
  ASSERT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(std::filesystem::file_size(name), 3u);
  EXPECT_EQ(entries(), std::vector<std::string>{"pending.raw"});
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(file.Open("no/such/folder/x.raw", error));
  EXPECT_NE(error.find("cannot write no/such/folder/x.raw"), std::string::npos) << error;
}

#ifndef _WIN32
// A file put in place of another has the other's mode, and its owner and group where this
// user may give them (root may give any); a new one has the mode a plain open gives.
TEST(ImageFile, PendingFileKeepsTheModeOfTheFileItReplaces) {
  struct Case {
    const char *name;
    std::optional<mode_t> before; // none: no file there
    mode_t umask;
    mode_t after;
    bool throughALink = false;
  };
  const Case cases[] = {
      {"new, umask 022", std::nullopt, 022, 0644},
      {"new, umask 077", std::nullopt, 077, 0600},
      {"private", 0600, 022, 0600},
      {"shared with the group", 0640, 077, 0640},
      {"open to all", 0666, 022, 0666},
      {"runnable", 0755, 077, 0755},
      {"read-only", 0444, 022, 0444},
      {"set-user-ID", 04750, 022, 04750},
      {"private, through a link", 0600, 022, 0600, true},
  };
  const ScratchFolder scratch("mirelda_pending_mode");
  const bool root = geteuid() == 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path target = scratch.Path() / "file.raw", link = scratch.Path() / "link.raw";
    std::filesystem::remove(target);
    std::filesystem::remove(link);
    if (c.before) {
      std::ofstream(target) << "old";
      // Owned by someone else, as only root can make it; then the mode, which a change of
      // owner would take the set-user-ID bit from.
      if (root) {
        ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
      }
      ASSERT_EQ(chmod(target.c_str(), *c.before), 0);
    }
    if (c.throughALink) std::filesystem::create_symlink(target, link);
    const mode_t before = umask(c.umask);
    std::string error;
    tool::PendingFile file;
    const bool opened = file.Open((c.throughALink ? link : target).string(), error);
    umask(before);
    ASSERT_TRUE(opened) << error;
    file.Write("new", 3);
    ASSERT_TRUE(file.Commit(error)) << error;
    struct stat made;
    ASSERT_EQ(stat(target.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, c.after) << std::oct << (made.st_mode & 07777);
    EXPECT_EQ(std::filesystem::file_size(target), 3u);
    if (c.before && root) {
      EXPECT_EQ(made.st_uid, 4321u);
      EXPECT_EQ(made.st_gid, 8765u);
    } else {
      EXPECT_EQ(made.st_uid, geteuid());
    }
  }
}
#endif

} // namespace
} // namespace mirelda::test

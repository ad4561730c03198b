// The emulated host's ledger is what every "nothing held" above rests on: it must see a
// leak, a double release and a release of something it never gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger.h"

namespace mirelda::test {
namespace {

TEST(Ledger, SeesLeaksDoubleAndForeignReleases) {
  host::Ledger ledger;
  int image = 0, format = 0, stranger = 0;
  ledger.HandOut(&image, host::HeldKind::Image);
  ledger.HandOut(&format, host::HeldKind::PixelFormat);
  ledger.HandOut(&format, host::HeldKind::PixelFormat);
  EXPECT_EQ(ledger.HeldTotal(), 3);

  EXPECT_TRUE(ledger.GiveBack(&format, host::HeldKind::PixelFormat));
  EXPECT_TRUE(ledger.GiveBack(&format, host::HeldKind::PixelFormat));
  EXPECT_TRUE(ledger.Violations().empty());
  EXPECT_FALSE(ledger.Clean()) << "the image is still held";

  EXPECT_FALSE(ledger.GiveBack(&format, host::HeldKind::PixelFormat));
  EXPECT_FALSE(ledger.GiveBack(&stranger, host::HeldKind::Image));
  EXPECT_FALSE(ledger.GiveBack(&image, host::HeldKind::ColorProfile));
  EXPECT_EQ(ledger.Violations().size(), 3u);
  EXPECT_EQ(ledger.Held(&image), 1);
  const std::vector<std::string> problems = ledger.Problems();
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0], "still held: 1 reference(s) to an image");
  EXPECT_EQ(problems[2], "violation: released an image it was never given");
  EXPECT_EQ(problems[3], "violation: released an image as a colour profile");
  // Only what truly came back is listed, in order.
  ledger.Ended(host::kReaderReleaseCall);
  EXPECT_TRUE(ledger.GiveBack(&image, host::HeldKind::Image));
  const std::vector<std::string> releases(ledger.Releases().begin(), ledger.Releases().end());
  EXPECT_EQ(releases,
            (std::vector<std::string>{"pixel format", "pixel format", host::kReaderReleaseCall, "image"}));
}

} // namespace
} // namespace mirelda::test

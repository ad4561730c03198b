// Every row kernel against the straightforward copy it replaces, byte for byte, at every
// instruction level this processor has; lines and rows end at guard pages, so a read or
// write one byte too far faults.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "row_copy.h"

namespace mirelda::test {
namespace {

// Output pixel j is source pixel j * width / targetWidth.
std::vector<uint8_t> StraightforwardRow(const uint8_t *line, int64_t width, int64_t targetWidth) {
  std::vector<uint8_t> out;
  for (int64_t j = 0; j < targetWidth; ++j) {
    const int64_t sx = j * width / targetWidth;
    out.insert(out.end(), line + 3 * sx, line + 3 * sx + 3);
  }
  return out;
}

std::vector<InstructionLevel> Levels() {
  std::vector<InstructionLevel> levels = {InstructionLevel::Baseline};
  if (ProcessorLevel() >= InstructionLevel::Sse41) levels.push_back(InstructionLevel::Sse41);
  if (ProcessorLevel() >= InstructionLevel::Avx2) levels.push_back(InstructionLevel::Avx2);
  return levels;
}

void ExpectRowLikeStraightforward(int64_t width, int64_t targetWidth, InstructionLevel level,
                                  std::mt19937 &random) {
  host::GuardedBuffer line(static_cast<size_t>(3 * width), 0);
  for (size_t i = 0; i < line.Size(); ++i) line.Data()[i] = static_cast<uint8_t>(random());
  host::GuardedBuffer out(static_cast<size_t>(3 * targetWidth), 0xEE);
  ColumnMap map;
  BuildColumnMap(width, targetWidth, map, level);
  CopyRow(line.Data(), map, out.Data());
  const std::vector<uint8_t> expected = StraightforwardRow(line.Data(), width, targetWidth);
  ASSERT_EQ(std::memcmp(out.Data(), expected.data(), expected.size()), 0)
      << width << " -> " << targetWidth << " at level " << static_cast<int>(level)
      << ", kernel " << static_cast<int>(map.kernel);
}

TEST(RowCopy, EdgeWidthsMatchTheStraightforwardCopy) {
  std::mt19937 random(11);
  const int64_t targets[] = {1, 2, 3, 4, 5, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 640, 1279, 1280};
  for (InstructionLevel level : Levels())
    for (int64_t targetWidth : targets)
      for (int64_t stride : {1, 2, 3, 4, 5, 7})
        for (int64_t extra : {int64_t{0}, int64_t{1}, targetWidth - 1})
          ExpectRowLikeStraightforward(targetWidth * stride + (extra > 0 ? extra : 0), targetWidth, level, random);
}

TEST(RowCopy, RandomWidthsMatchTheStraightforwardCopy) {
  std::mt19937 random(20261222);
  for (InstructionLevel level : Levels())
    for (int round = 0; round < 3000; ++round) {
      const int64_t targetWidth = 1 + static_cast<int64_t>(random() % 1280);
      // Half the rounds on exact strides, which have kernels of their own.
      const int64_t width = round % 2 == 0 ? targetWidth * (1 + static_cast<int64_t>(random() % 6))
                                           : targetWidth + static_cast<int64_t>(random() % 8192);
      ExpectRowLikeStraightforward(width, targetWidth, level, random);
    }
}

TEST(RowCopy, PicksTheKernelForTheRatio) {
  ColumnMap map;
  BuildColumnMap(640, 640, map, InstructionLevel::Baseline);
  EXPECT_EQ(map.kernel, RowKernel::Straight);
  BuildColumnMap(1920, 640, map, InstructionLevel::Baseline);
  EXPECT_EQ(map.kernel, RowKernel::Stride);
  BuildColumnMap(1920, 640, map, InstructionLevel::Sse41);
  EXPECT_EQ(map.kernel, RowKernel::StrideShuffle);
  BuildColumnMap(1000, 500, map, InstructionLevel::Avx2);
  EXPECT_EQ(map.kernel, RowKernel::StrideShuffleWide);
  BuildColumnMap(8192, 1280, map, InstructionLevel::Baseline);
  EXPECT_EQ(map.kernel, RowKernel::Table);
  BuildColumnMap(8192, 1280, map, InstructionLevel::Avx2);
  EXPECT_EQ(map.kernel, RowKernel::TableShuffle);
  EXPECT_EQ(map.offsets[1279], 3u * (1279 * 8192 / 1280));
}

} // namespace
} // namespace mirelda::test

// Every row kernel against the straightforward copy it replaces, byte for byte, at every
// instruction level this processor has; lines and rows end at guard pages, so a read or
// write one byte too far faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

// `ran`, where given, gets the kernel the map picked.
void ExpectRowLikeStraightforward(int64_t width, int64_t targetWidth, InstructionLevel level,
                                  std::mt19937 &random, RowKernel *ran = nullptr) {
  host::GuardedBuffer line(static_cast<size_t>(3 * width), 0);
  for (size_t i = 0; i < line.Size(); ++i) line.Data()[i] = static_cast<uint8_t>(random());
  // Bytes ahead of the row too, which must stay as they are: a kernel's last group steps
  // back from the row's end.
  constexpr size_t kAhead = 32;
  host::GuardedBuffer out(kAhead + static_cast<size_t>(3 * targetWidth), 0xEE);
  uint8_t *row = out.Data() + kAhead;
  ColumnMap map;
  // The map is built for a line anywhere in a cache line; the bytes must not depend on it.
  BuildColumnMap(width, targetWidth, map, level, static_cast<int64_t>(random() % kCacheLineBytes));
  if (ran != nullptr) *ran = map.kernel;
  CopyRow(line.Data(), map, row);
  const std::vector<uint8_t> expected = StraightforwardRow(line.Data(), width, targetWidth);
  ASSERT_EQ(std::memcmp(row, expected.data(), expected.size()), 0)
      << width << " -> " << targetWidth << " at level " << static_cast<int>(level) << ", kernel "
      << KernelName(map.kernel);
  ASSERT_TRUE(std::all_of(out.Data(), row, [](uint8_t byte) { return byte == 0xEE; }))
      << width << " -> " << targetWidth << " at level " << static_cast<int>(level) << ", kernel "
      << KernelName(map.kernel) << " wrote ahead of the row";
}

// The map's offsets, which every table, chunk and window kernel reads, against the division
// they stand for: every line width the capture takes, and the widest a map describes, where
// the fixed-point columns come closest to rounding off (j * width largest against
// targetWidth).
TEST(RowCopy, OffsetsAreTheRoundedDownSourceColumns) {
  std::mt19937 random(11);
  const auto expectOffsets = [](int64_t width, int64_t targetWidth) {
    ColumnMap map;
    BuildColumnMap(width, targetWidth, map, InstructionLevel::Baseline);
    if (map.stride != 0) return true; // the stride kernels read no offsets
    for (int64_t j = 0; j < targetWidth; ++j)
      if (map.offsets[j] != 3 * (j * width / targetWidth)) {
        ADD_FAILURE() << width << " -> " << targetWidth << ": column " << j << " at byte " << map.offsets[j]
                      << ", not " << 3 * (j * width / targetWidth);
        return false;
      }
    return true;
  };
  for (int64_t width = 1; width <= 8192; ++width) {
    const int64_t widest = std::min<int64_t>(width, kMaxOutputColumns);
    for (const int64_t targetWidth : {widest, std::max<int64_t>(1, widest - 1), widest / 2 + 1,
                                      static_cast<int64_t>(1 + random() % widest)})
      ASSERT_TRUE(expectOffsets(width, targetWidth));
  }
  for (const int64_t width : {kMaxLineColumns, kMaxLineColumns - 1})
    for (int64_t targetWidth = 1; targetWidth <= kMaxOutputColumns; ++targetWidth)
      ASSERT_TRUE(expectOffsets(width, targetWidth));
}

TEST(RowCopy, EdgeWidthsMatchTheStraightforwardCopy) {
  std::mt19937 random(11);
  const int64_t targets[] = {1,  2,  3,  4,  5,  15, 16, 17, 31,  32,   33,  47,
                             48, 49, 63, 64, 65, 95, 96, 97, 640, 1279, 1280};
  for (InstructionLevel level : Levels())
    for (int64_t targetWidth : targets)
      for (int64_t stride : {1, 2, 3, 4, 5, 7})
        for (int64_t extra : {int64_t{0}, int64_t{1}, targetWidth - 1})
          ExpectRowLikeStraightforward(targetWidth * stride + (extra > 0 ? extra : 0), targetWidth, level,
                                       random);
}

TEST(RowCopy, RandomWidthsMatchTheStraightforwardCopy) {
  std::mt19937 random(20261222);
  for (InstructionLevel level : Levels())
    for (int round = 0; round < 4000; ++round) {
      int64_t targetWidth = 1 + static_cast<int64_t>(random() % 1280);
      // A quarter of the rounds on exact strides, which have kernels of their own, a quarter
      // on ratios below 4.25 (the chunk and window kernels'), a quarter on ratios p/q below 4
      // with q dividing 32 (whose blocks repeat, so run on held masks), a quarter on any width.
      int64_t width = 0;
      if (round % 4 == 0) {
        width = targetWidth * (1 + static_cast<int64_t>(random() % 6));
      } else if (round % 4 == 1) {
        width =
            targetWidth + static_cast<int64_t>(random() % static_cast<uint32_t>(13 * targetWidth / 4 + 1));
      } else if (round % 4 == 2) {
        const int64_t q = int64_t{1} << (random() % 6), p = q + static_cast<int64_t>(random() % (3 * q));
        targetWidth = q * (1 + static_cast<int64_t>(random() % static_cast<uint32_t>(1280 / q)));
        width = targetWidth / q * p;
      } else {
        width = targetWidth + static_cast<int64_t>(random() % 8192);
      }
      ExpectRowLikeStraightforward(width, targetWidth, level, random);
    }
}

// Every kernel of the table is picked for some ratio at some level this processor has, never
// one that needs more than the level asked for, and copies like the straightforward copy.
// Ratios from 1 to 6 in steps of a 64th, the whole numbers among them, on rows shorter than
// a block and on longer ones; a kernel of a level this processor lacks cannot run here (the
// suite's runs under qemu reach the lower levels' kernels).
TEST(RowCopy, EveryKernelIsPickedAndCopiesLikeTheStraightforwardCopy) {
  std::mt19937 random(3);
  bool picked[kRowKernelCount] = {};
  for (InstructionLevel level : Levels())
    for (const int64_t targetWidth : {10, 640, 1000})
      for (int64_t sixtyFourths = 64; sixtyFourths <= 6 * 64; ++sixtyFourths) {
        const int64_t width = targetWidth * sixtyFourths / 64;
        RowKernel kernel = RowKernel::Table;
        ExpectRowLikeStraightforward(width, targetWidth, level, random, &kernel);
        ASSERT_LE(KernelLevel(kernel), level) << width << " -> " << targetWidth << " at level "
                                              << static_cast<int>(level) << " picks " << KernelName(kernel);
        picked[static_cast<int>(kernel)] = true;
      }
  for (int k = 0; k < kRowKernelCount; ++k) {
    const auto kernel = static_cast<RowKernel>(k);
    if (KernelLevel(kernel) <= ProcessorLevel()) {
      EXPECT_TRUE(picked[k]) << KernelName(kernel) << " is never picked";
    }
  }
}

// The suite's runs under an emulated processor name the level its model must be found to
// have, so that a model or a detection that gave more would not pass for a run of the lower
// kernels.
TEST(RowCopy, ProcessorLevelIsTheEmulatedModels) {
  const char *expected = std::getenv("MIRELDA_EXPECTED_PROCESSOR_LEVEL");
  if (expected == nullptr) GTEST_SKIP() << "not under an emulated processor";
  const char *const names[] = {"Baseline", "Sse41", "Avx2"};
  EXPECT_STREQ(names[static_cast<int>(ProcessorLevel())], expected);
}

#if MIRELDA_X86_64
// A ratio whose pattern repeats every 32 output pixels runs nearly all its blocks on three
// held masks; the bytes are checked above and here.
TEST(RowCopy, RepeatingRatiosRunOnHeldMasks) {
  if (ProcessorLevel() < InstructionLevel::Avx2) GTEST_SKIP() << "the block kernels need AVX2";
  std::mt19937 random(5);
  const int64_t repeating[][2] = {{1440, 1280}, {1920, 1280}, {3440, 1280}, {1200, 512}, {2880, 1280}};
  for (const auto &size : repeating) {
    ColumnMap map;
    BuildColumnMap(size[0], size[1], map);
    const x86::BlockPlan &blocks = map.blocks;
    int64_t covered = 0;
    for (int64_t r = 0; r < blocks.runCount; ++r) covered += blocks.runs[r].periods * x86::kRunBlocks;
    EXPECT_GE(covered, blocks.count - 1 - 2 * x86::kRunBlocks)
        << size[0] << " -> " << size[1] << ", kernel " << KernelName(map.kernel);
    ExpectRowLikeStraightforward(size[0], size[1], InstructionLevel::Avx2, random);
  }
}
#endif

} // namespace
} // namespace mirelda::test

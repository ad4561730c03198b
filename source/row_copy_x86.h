// Inside the fill only: what the x86 kernels need besides their rows of the kernel table
// (row_kernels.h): the processor's level, and the block plan of the chunk and window
// kernels, which the column map carries. The builder (row_copy.cpp) asks for a plan once
// per capture, on the fill's thread; the kernels then only read it. Another architecture's
// kernels would sit beside these.
#pragma once

#include <cstdint>

#include "row_kernels.h"

#if MIRELDA_X86_64
namespace mirelda::x86 {

// The most this processor and its operating system support; asks the processor each time.
InstructionLevel DetectLevel();

// The chunk and window kernels write the row in blocks of 32 bytes, block k at byte 32k,
// the last ending with the row (the overlapping tail, see TailStart in row_copy_x86.cpp).
// Each block has a mask, made for it from the column offsets, and one or two starts, byte
// offsets of the line where its loads begin; row_copy_x86.cpp says what each kernel loads
// from them and how a mask picks the bytes.
constexpr int64_t kBlockBytes = 32;
constexpr int64_t kMaxBlocks = (kMaxOutputColumns * kRgb8PixelBytes + kBlockBytes - 1) / kBlockBytes;

// Where the pattern of a ratio repeats every three blocks (32 output pixels, taking a whole
// number of source pixels), three blocks' masks serve all the blocks of the run, held in
// registers, and each block's starts are those of the block three before it moved on by
// `step`: a block then loads only its source bytes. A run covers `periods` times three
// blocks from `firstBlock`; each block in it has exactly the mask and starts it would have
// on its own, so the bytes are the same. `step` is added to a block's starts word (its low
// start in the low 16 bits, its high start in the high ones) as one 32-bit number.
constexpr int64_t kRunBlocks = 3;
struct PeriodicRun {
  uint16_t firstBlock, periods;
  uint32_t step;
};
// Runs are kept only from three periods up: rows of other ratios repeat for two periods
// here and there by chance, and such a short run takes more to enter and leave than its
// held masks save. A row holds at most this many.
constexpr int64_t kMinRunPeriods = 3;
constexpr int64_t kMaxRuns = kMaxBlocks / (kMinRunPeriods * kRunBlocks) + 1;

struct BlockPlan {
  int64_t count = 0; // the blocks, the last included
  // Each block's starts, the high ones the window kernels' only; two arrays, so that one
  // 64-bit load gives four blocks' starts.
  uint16_t lowStarts[kMaxBlocks], highStarts[kMaxBlocks];
  alignas(kBlockBytes) uint8_t masks[kMaxBlocks][kBlockBytes];
  int64_t runCount = 0; // in block order
  PeriodicRun runs[kMaxRuns];
};

// Each fills map.blocks for its kernels from map.offsets and map.targetWidth, for a line of
// `width` pixels, and says false where the row's blocks do not fit them (or the row is
// shorter than a block), leaving the map's offsets as they were. PlanChunks serves
// Chunks2_AVX2 and Chunks4_AVX2 (`loads` 2 or 4); `lineCacheOffset`, where the line will
// start within a cache line, only lets their loads cross fewer cache lines. PlanWindows
// serves Windows32_AVX2, Windows48_AVX2 and Windows64_AVX2 (`chunks` 2, 3 or 4 of 16 bytes
// a window). Both run AVX2 instructions: call them only where DetectLevel() allows.
bool PlanChunks(int64_t width, int64_t loads, int64_t lineCacheOffset, ColumnMap &map);
bool PlanWindows(int64_t width, int64_t chunks, ColumnMap &map);

} // namespace mirelda::x86
#endif

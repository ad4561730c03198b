// The inner work of the fill: which source pixel every output column takes, and the copy
// of one output row out of one source line. Plain integer code, no host in sight.
#pragma once

#include <cstdint>

#include "mirelda_viewport.h"

namespace mirelda {

constexpr int64_t kRgb8PixelBytes = 3;
// The output never has more columns than the largest maxSize.
constexpr int64_t kMaxOutputColumns = MIRELDA_CAPTURE_MAX_SIZE_MAX;

// Every kernel that copies a row. All give the same bytes; they differ in speed. The
// column map's builder picks one; the copy only runs it.
enum class RowKernel : uint8_t {
  Straight,          // every source column kept: one memcpy
  Stride,            // every stride-th column kept (width a multiple of targetWidth)
  Table,             // any other ratio: the offsets table, four pixels by plain stores
  Stride2Blocks,     // stride 2 by 16-pixel blocks of 16-byte shuffles (SSSE3)
  Stride2Windows,    // stride 2 by 32-byte windows with fixed masks, 32 pixels a turn (AVX2)
  Stride3Pairs,      // stride 3, four pixels from two 16-byte loads (SSSE3)
  Stride3Quads,      // stride 3, four pixels from one 32-byte load (AVX2)
  Stride4Pairs,      // stride 4, four pixels from two 16-byte loads (SSSE3)
  StrideGather,      // stride 5 and up, four pixels gathered into one register (SSE4.1)
  TableGather,       // the offsets table, four pixels gathered into one register (SSE4.1)
  // Ratios up to about 1.5: 32 output bytes at a time from two 32-byte loads 16 bytes
  // apart, shuffled by a mask built for the block (AVX2).
  Chunks2,
  // Ratios of about 2 to 2.4, where the 32-byte windows do not fit: the same from four
  // loads 16 bytes apart (AVX2).
  Chunks4,
  // Any ratio below 2, 3 or 4: each 16 output bytes from a window of 32, 48 or 64 source
  // bytes, 32 output bytes at a time, by shuffles with a mask built for them (AVX2).
  Windows32,
  Windows48,
  Windows64,
};

// For test messages.
const char *KernelName(RowKernel kernel);

// What the kernels may use beyond baseline x86-64: SSSE3 with SSE4.1, then AVX2.
enum class InstructionLevel : uint8_t { Baseline, Sse41, Avx2 };

// The widest line a column map can describe: its pixels' byte offsets fit 16 bits, which
// halves the loads of the table kernels against 32-bit offsets.
constexpr int64_t kMaxLineColumns = 0x10000 / kRgb8PixelBytes;

// The chunk and window kernels write the row in blocks of 32 bytes, the last ending with
// the row (it writes again, with the same bytes, what the one before it wrote). A window
// kernel's block takes each of its 16-byte halves from a window that starts at a byte
// offset of the line, the low half's at its `lowStarts`, the high half's at its
// `highStarts`, and its mask says, for every output byte, which byte of its half's window.
// A chunk kernel's block loads 32 bytes at its `lowStarts`, 16 bytes on, and so on (two or
// four loads); the low half of each load feeds the block's low half, the high half its high
// half, and the mask says which byte of what its half sees, the first load's, then the
// second's and on, each output byte takes. See MaskByte for how a mask byte says it.
constexpr int64_t kBlockBytes = 32;
constexpr int64_t kCacheLineBytes = 64;

// A mask byte names the `view` byte of what its half sees (0 to 63) as its byte within its
// 16-byte chunk, in bits 0 to 3, the only ones a byte shuffle reads besides bit 7 (which
// gives zero), and the chunk's number in bits the shuffle ignores: its low bit in bit 6, its
// high bit in bit 5, so that one byte addition of the mask to itself brings the low bit to
// bit 7, where a blend reads it, and a second the high bit (additions run on more of the
// processor's vector units than shifts: measured up to 5 % faster rows). The 64-byte windows
// (`wide`) keep the high bit, which says which of a window's two loads holds the byte, in
// bit 7 itself, so that each load's shuffle zeroes the other's bytes; and their high half's
// low bit is flipped, as their kernel takes that half's chunks the other way round.
constexpr uint8_t kChunkLowBit = 0x40, kChunkHighBit = 0x20, kWideChunkHighBit = 0x80;
constexpr uint8_t MaskByte(int64_t view, bool wide = false, bool highHalf = false) {
  const int64_t chunk = view / 16;
  const bool low = (chunk & 1) != (wide && highHalf), high = (chunk & 2) != 0;
  return static_cast<uint8_t>(view % 16 | (low ? kChunkLowBit : 0) |
                              (high ? (wide ? kWideChunkHighBit : kChunkHighBit) : 0));
}
constexpr int64_t kMaxBlocks = (kMaxOutputColumns * kRgb8PixelBytes + kBlockBytes - 1) / kBlockBytes;

// Where the pattern of a ratio repeats every three blocks (32 output pixels, taking a whole
// number of source pixels), three blocks' masks serve all the blocks of the run, held in
// registers, and each block's windows are the one three blocks before it moved on by
// `step`: a block then loads only its source bytes. A run covers `periods` times three
// blocks from `firstBlock`; each block in it has exactly the mask and windows it would have
// on its own, so the bytes are the same. A block's windows word (WindowsWord) holds its low
// start in its low 16 bits and its high start in its high ones; `step` is added to it as
// one 32-bit number.
constexpr int64_t kRunBlocks = 3;
struct PeriodicRun {
  uint16_t firstBlock, periods;
  uint32_t step;
};
// Runs are kept only from three periods up: rows of other ratios repeat for two periods
// here and there by chance, and such a run costs more to enter and leave than its held masks
// save. A row holds at most this many.
constexpr int64_t kMinRunPeriods = 3;
constexpr int64_t kMaxRuns = kMaxBlocks / (kMinRunPeriods * kRunBlocks) + 1;

// Output column j takes source column j * width / targetWidth (rounded down), kept as the
// byte offset of that pixel in the line. Built once per capture, on the caller's stack
// (about 7 KiB).
struct ColumnMap {
  int64_t targetWidth = 0;
  int64_t stride = 0; // source columns per output column, when width is a multiple
  RowKernel kernel = RowKernel::Table;
  int64_t blockCount = 0;               // the chunk and window kernels' blocks, the last included
  uint16_t offsets[kMaxOutputColumns]; // filled for the table, chunk and window kernels
  // Each block's starts (see above), the high ones the window kernels' only; two arrays,
  // so that one 64-bit load gives four blocks' starts.
  uint16_t lowStarts[kMaxBlocks], highStarts[kMaxBlocks];
  alignas(kBlockBytes) uint8_t blockMasks[kMaxBlocks][kBlockBytes];
  int64_t runCount = 0; // the chunk and window kernels' periodic runs, in block order
  PeriodicRun runs[kMaxRuns];
};

inline uint32_t WindowsWord(const ColumnMap &map, int64_t k) {
  return map.lowStarts[k] | static_cast<uint32_t>(map.highStarts[k]) << 16;
}

// The most this processor and its operating system support, asked once, on first use. Call
// it from one thread at a time (the module: the host's main thread).
InstructionLevel ProcessorLevel();

// 1 <= targetWidth <= min(width, kMaxOutputColumns), width <= kMaxLineColumns. A lower
// `level` than the processor's picks the kernels a lesser processor would run; tests use
// it to check each of them. `lineCacheOffset`, where the line will start within a cache line
// (its address modulo kCacheLineBytes), only lets the chunk kernels' loads cross fewer cache
// lines: the map gives the same bytes for a line anywhere.
void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map,
                    InstructionLevel level = ProcessorLevel(), int64_t lineCacheOffset = 0);

// Writes exactly 3 * targetWidth bytes at `out`, reading only the first 3 * width bytes of
// `line`: nothing outside either range is touched, so a row never spills into the next.
void CopyRow(const uint8_t *line, const ColumnMap &map, uint8_t *out);

} // namespace mirelda

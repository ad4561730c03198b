// The inner work of the fill: which source pixel every output column takes, and the copy
// of one output row out of one source line. Plain integer code, no host in sight.
#pragma once

#include <cstdint>

#include "mirelda_viewport.h"

namespace mirelda {

constexpr int64_t kRgb8PixelBytes = 3;
// The output never has more columns than the largest maxSize.
constexpr int64_t kMaxOutputColumns = MIRELDA_CAPTURE_MAX_SIZE_MAX;

// How a row is copied. All give the same bytes; they differ in speed.
enum class RowKernel : uint8_t {
  Straight,          // every source column kept: one memcpy
  Stride,            // every stride-th column kept (width a multiple of targetWidth)
  StrideShuffle,     // the same, for a stride of 2 to 4, by 16-byte shuffles (SSSE3)
  StrideShuffleWide, // the same by 32-byte shuffles (AVX2)
  Table,             // any other ratio: the offsets table
  TableShuffle,      // the same, four pixels gathered into one register (SSE4.1)
};

// What the kernels may use beyond baseline x86-64: SSSE3 with SSE4.1, then AVX2.
enum class InstructionLevel : uint8_t { Baseline, Sse41, Avx2 };

// The widest line a column map can describe: its pixels' byte offsets fit 16 bits, which
// halves the loads of the table kernels against 32-bit offsets.
constexpr int64_t kMaxLineColumns = 0x10000 / kRgb8PixelBytes;

// Output column j takes source column j * width / targetWidth (rounded down), kept as the
// byte offset of that pixel in the line. Built once per capture, on the caller's stack.
struct ColumnMap {
  int64_t targetWidth = 0;
  int64_t stride = 0; // source columns per output column, when width is a multiple
  RowKernel kernel = RowKernel::Table;
  uint16_t offsets[kMaxOutputColumns]; // filled for the table kernels only
};

// The most this processor and its operating system support, asked once while the library
// loads (Baseline before that).
InstructionLevel ProcessorLevel();

// 1 <= targetWidth <= min(width, kMaxOutputColumns), width <= kMaxLineColumns. A lower
// `level` than the processor's
// picks the kernels a lesser processor would run; tests use it to check each of them.
void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map,
                    InstructionLevel level = ProcessorLevel());

// Writes exactly 3 * targetWidth bytes at `out`, reading only the first 3 * width bytes of
// `line`: nothing outside either range is touched, so a row never spills into the next.
void CopyRow(const uint8_t *line, const ColumnMap &map, uint8_t *out);

} // namespace mirelda

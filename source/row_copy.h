// The inner work of the fill: which source pixel every output column takes, and the copy
// of one output row out of one source line. Plain integer code, no host in sight. The
// kernels themselves are named in row_kernels.h.
#pragma once

#include <cstdint>

#include "row_copy_x86.h"
#include "row_kernels.h"

namespace mirelda {

constexpr int64_t kCacheLineBytes = 64;

// Output column j takes source column j * width / targetWidth (rounded down). Built once per
// capture, on the caller's stack (about 7 KiB), and only read while the rows are copied.
struct ColumnMap {
  int64_t targetWidth = 0;
  int64_t stride = 0; // source columns per output column, when width is a multiple
  RowKernel kernel = RowKernel::Table;
  RowKernelFunction copy = nullptr; // the kernel's function, looked up once
  // The byte offset in the line of each output column's source pixel; filled for the table
  // and block kernels.
  uint16_t offsets[kMaxOutputColumns];
#if MIRELDA_X86_64
  x86::BlockPlan blocks; // the chunk and window kernels'
#endif
};

// The most this processor and its operating system support, asked once, on first use. Call
// it from one thread at a time (the module: the host's main thread).
InstructionLevel ProcessorLevel();

// 1 <= targetWidth <= min(width, kMaxOutputColumns), width <= kMaxLineColumns. A lower
// `level` than the processor's picks the kernels a lesser processor would run; tests use
// it to check each of them (a higher one picks kernels this processor cannot run). The
// builder itself runs instructions of `level`. `lineCacheOffset`, where the line will start
// within a cache line (its address modulo kCacheLineBytes), only lets the chunk kernels'
// loads cross fewer cache lines: the map gives the same bytes for a line anywhere.
void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map,
                    InstructionLevel level = ProcessorLevel(), int64_t lineCacheOffset = 0);

// Writes exactly 3 * targetWidth bytes at `out`, reading only the first 3 * width bytes of
// `line`: nothing outside either range is touched, so a row never spills into the next.
inline void CopyRow(const uint8_t *line, const ColumnMap &map, uint8_t *out) { map.copy(line, map, out); }

} // namespace mirelda

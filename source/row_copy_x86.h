// Inside the fill only: the row kernels that need more than baseline x86-64, and what they
// share with the portable ones. Another architecture's kernels would sit beside these.
#pragma once

#include <cstdint>
#include <cstring>

#include "row_copy.h"

// The x86 kernels need GCC's or Clang's <cpuid.h> and target attributes; any other
// compiler builds the portable kernels alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELDA_X86_64 1
#else
#define MIRELDA_X86_64 0
#endif

namespace mirelda {

inline uint32_t LoadPixelWord(const uint8_t *from) {
  uint32_t word;
  std::memcpy(&word, from, sizeof(word));
  return word;
}

inline void CopyPixel(const uint8_t *from, uint8_t *to) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

// Every stride-th pixel from `from`, `columns` of them; also what the shuffle kernels do
// with rows too short for one of their blocks.
void CopyStride(const uint8_t *from, int64_t columns, int64_t stride, uint8_t *out);

#if MIRELDA_X86_64
namespace x86 {

InstructionLevel DetectLevel();

// Each writes `columns` pixels, every K-th of the line (the kernel's name says K).
void CopyStride2Blocks(const uint8_t *line, int64_t columns, uint8_t *out);
void CopyStride2Windows(const uint8_t *line, int64_t columns, uint8_t *out);
void CopyStride3Pairs(const uint8_t *line, int64_t columns, uint8_t *out);
void CopyStride3Quads(const uint8_t *line, int64_t columns, uint8_t *out);
void CopyStride4Pairs(const uint8_t *line, int64_t columns, uint8_t *out);
// Every stride-th pixel, for any stride of 2 or more.
void CopyStrideGather(const uint8_t *line, int64_t columns, int64_t stride, uint8_t *out);

// One block's mask for the chunk and window kernels (see ColumnMap): byte b is
// MaskByte(v, `wide`, b >= 16) for v the source byte of the block's byte b less `lowBase`
// (b < 16) or `highBase`. `pixelOffsets` points at the offset of the block's first pixel,
// which the block starts at channel `channel` of; only the offsets of the pixels the block
// takes are read.
void FillBlockMask(const uint16_t *pixelOffsets, int64_t channel, int32_t lowBase, int32_t highBase,
                   bool wide, uint8_t *mask);

void CopyTableGather(const uint8_t *line, const ColumnMap &map, uint8_t *out);
// The chunk kernel; the window kernels, by their windows' size in 16-byte chunks.
void CopyChunks2(const uint8_t *line, const ColumnMap &map, uint8_t *out);
void CopyChunks4(const uint8_t *line, const ColumnMap &map, uint8_t *out);
void CopyWindows2(const uint8_t *line, const ColumnMap &map, uint8_t *out);
void CopyWindows3(const uint8_t *line, const ColumnMap &map, uint8_t *out);
void CopyWindows4(const uint8_t *line, const ColumnMap &map, uint8_t *out);

} // namespace x86
#endif

} // namespace mirelda

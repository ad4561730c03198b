// The nearest rule (the column offsets), the portable kernels, the processor level, the
// choice of kernel and its lookup. The kernels that need more than baseline x86-64, and the
// block plans of some of them, live in row_copy_x86.cpp.
#include "row_copy.h"

#include <cstring>

namespace mirelda {
namespace {

// Four pixels, read as 4-byte words (the fourth byte of each is the next pixel's and is
// dropped), written as exactly 12 bytes in two stores. The words must not be the line's
// last pixel, whose fourth byte lies past the line.
inline void CopyFourPixels(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2, const uint8_t *p3,
                           uint8_t *to) {
  const uint64_t a = LoadPixelWord(p0) & 0xFFFFFFu, b = LoadPixelWord(p1) & 0xFFFFFFu;
  const uint64_t c = LoadPixelWord(p2) & 0xFFFFFFu, d = LoadPixelWord(p3) & 0xFFFFFFu;
  const uint64_t low = a | (b << 24) | (c << 48);
  const uint32_t high = static_cast<uint32_t>((c >> 16) | (d << 8));
  std::memcpy(to, &low, sizeof(low));
  std::memcpy(to + 8, &high, sizeof(high));
}

// Output columns before the last never take the line's last pixel (source columns
// strictly increase), so every group of four that ends before the last column may read
// whole words.
inline int64_t WideColumns(int64_t columns) { return (columns - 1) / 4 * 4; }

// Source column j * width / targetWidth as the top bits of a fixed-point position that
// steps by width / targetWidth rounded up at the 40th bit: one addition per column and no
// carry from one column to the next, so that the compiler steps several columns a vector,
// where a stepped quotient and remainder would make each column wait for the one before.
// Exact: the step exceeds width * 2^40 / targetWidth by at most width, so the position
// exceeds j * width / targetWidth by less than j * width / 2^40 < 2^-15 of a column, while
// that quotient's fraction, a multiple of 1 / targetWidth, stays below 1 - 2^-11.
constexpr int kColumnFractionBits = 40;
static_assert(kMaxOutputColumns * kMaxLineColumns < int64_t{1} << (kColumnFractionBits - 15) &&
                  kMaxOutputColumns < int64_t{1} << 11,
              "the fixed-point columns would round off");
void FillOffsets(int64_t width, int64_t targetWidth, uint16_t *offsets) {
  const uint64_t step = static_cast<uint64_t>(width) *
                        ((uint64_t{1} << kColumnFractionBits) / static_cast<uint64_t>(targetWidth) + 1);
  uint64_t position = 0; // below width * 2^40 + width * targetWidth: far inside 64 bits
  for (int64_t j = 0; j < targetWidth; ++j, position += step)
    offsets[j] = static_cast<uint16_t>((position >> kColumnFractionBits) * kRgb8PixelBytes);
}

} // namespace

namespace portable {

// Every source column kept: the row is the line's first 3 * targetWidth bytes, one memcpy.
void Straight(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  std::memcpy(out, line, static_cast<size_t>(map.targetWidth * kRgb8PixelBytes));
}

// Every stride-th pixel from the line's first: four pixels a turn by CopyFourPixels, the
// last few one by one. Also what the x86 stride kernels do with rows too short for their
// groups.
void Stride(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const int64_t columns = map.targetWidth, step = map.stride * kRgb8PixelBytes;
  const int64_t wide = WideColumns(columns);
  int64_t j = 0;
  for (; j < wide; j += 4, line += 4 * step, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(line, line + step, line + 2 * step, line + 3 * step, out);
  for (; j < columns; ++j, line += step, out += kRgb8PixelBytes) CopyPixel(line, out);
}

// Any ratio: the pixels at the map's offsets, four a turn by CopyFourPixels, the last few
// one by one.
void Table(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  const int64_t wide = WideColumns(map.targetWidth);
  int64_t j = 0;
  for (; j < wide; j += 4, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(line + offsets[j], line + offsets[j + 1], line + offsets[j + 2], line + offsets[j + 3],
                   out);
  for (; j < map.targetWidth; ++j, out += kRgb8PixelBytes) CopyPixel(line + offsets[j], out);
}

} // namespace portable

namespace {
// Asked on first use, not while the library loads: at load the module only registers
// itself. Plain variables, zero until then: a function-local static would bring a
// thread-safe guard, and with it the threads runtime, into the module for a value that
// never changes. The fill runs on the host's main thread alone, so the first use sets them
// without a race.
InstructionLevel g_processorLevel = InstructionLevel::Baseline;
bool g_processorLevelKnown = false;

// Each kernel's function, in the table's order. Where the x86 kernels are not built the
// builder never picks them.
#define MIRELDA_ROW_KERNEL_FUNCTION_portable(name) &portable::name
#if MIRELDA_X86_64
#define MIRELDA_ROW_KERNEL_FUNCTION_x86(name) &x86::name
#else
#define MIRELDA_ROW_KERNEL_FUNCTION_x86(name) nullptr
#endif
#define MIRELDA_ROW_KERNEL_FUNCTION(name, family, level) MIRELDA_ROW_KERNEL_FUNCTION_##family(name),
constexpr RowKernelFunction kKernelFunctions[] = {MIRELDA_ROW_KERNELS(MIRELDA_ROW_KERNEL_FUNCTION)};
#undef MIRELDA_ROW_KERNEL_FUNCTION
#undef MIRELDA_ROW_KERNEL_FUNCTION_x86
#undef MIRELDA_ROW_KERNEL_FUNCTION_portable
static_assert(sizeof(kKernelFunctions) / sizeof(kKernelFunctions[0]) == kRowKernelCount);

// The ratios that are not whole numbers, where AVX2 allows: the first block kernel, in this
// order, whose blocks fit the row. Two-load chunks where a block's source bytes fit them;
// else 32-byte windows (below 2); else four-load chunks (below 2.5), as they need no lane
// swaps where the 48-byte windows do; else the smallest windows that fit (48 below 3, 64
// below 5), as wider windows take more work a block. The rest, and rows shorter than a
// block, go by the table gather. Where the blocks stop fitting, and so each band's measured
// edges, and what bounds each band: docs/row-kernels.md.
RowKernel ChooseBlockKernel(int64_t width, ColumnMap &map, int64_t lineCacheOffset) {
#if MIRELDA_X86_64
  const int64_t targetWidth = map.targetWidth;
  if (x86::PlanChunks(width, 2, lineCacheOffset, map)) return RowKernel::Chunks2_AVX2;
  if (width < 2 * targetWidth && x86::PlanWindows(width, 2, map)) return RowKernel::Windows32_AVX2;
  if (2 * width < 5 * targetWidth && x86::PlanChunks(width, 4, lineCacheOffset, map))
    return RowKernel::Chunks4_AVX2;
  if (width < 3 * targetWidth && x86::PlanWindows(width, 3, map)) return RowKernel::Windows48_AVX2;
  if (width < 5 * targetWidth && x86::PlanWindows(width, 4, map)) return RowKernel::Windows64_AVX2;
#else
  (void)width, (void)map, (void)lineCacheOffset;
#endif
  return RowKernel::TableGather_SSE41;
}

// A whole-number ratio has a kernel for its stride: stride 2 by fixed 32-byte windows where
// AVX2 allows and by 16-pixel shuffle blocks elsewhere, 3 by one 32-byte load a group of
// four where AVX2 allows and two 16-byte loads elsewhere, 4 by two 16-byte loads, 5 and up
// by the stride gather; any other ratio by the block kernels where AVX2 allows, else the
// table gather. Without SSSE3 and SSE4.1, the portable kernels.
RowKernel ChooseKernel(int64_t width, InstructionLevel level, int64_t lineCacheOffset, ColumnMap &map) {
  const bool sse41 = MIRELDA_X86_64 && level >= InstructionLevel::Sse41;
  const bool avx2 = MIRELDA_X86_64 && level >= InstructionLevel::Avx2;
  switch (map.stride) {
  case 0: break;
  case 1: return RowKernel::Straight;
  case 2: return avx2 ? RowKernel::Stride2Windows_AVX2 : sse41 ? RowKernel::Stride2_SSSE3 : RowKernel::Stride;
  case 3: return avx2 ? RowKernel::Stride3_AVX2 : sse41 ? RowKernel::Stride3_SSSE3 : RowKernel::Stride;
  case 4: return sse41 ? RowKernel::Stride4_SSSE3 : RowKernel::Stride;
  default: return sse41 ? RowKernel::StrideGather_SSE41 : RowKernel::Stride;
  }
  FillOffsets(width, map.targetWidth, map.offsets);
  if (avx2) return ChooseBlockKernel(width, map, lineCacheOffset);
  return sse41 ? RowKernel::TableGather_SSE41 : RowKernel::Table;
}

} // namespace

InstructionLevel ProcessorLevel() {
  if (!g_processorLevelKnown) {
#if MIRELDA_X86_64
    g_processorLevel = x86::DetectLevel();
#endif
    g_processorLevelKnown = true;
  }
  return g_processorLevel;
}

void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map, InstructionLevel level,
                    int64_t lineCacheOffset) {
  map.targetWidth = targetWidth;
  map.stride = width % targetWidth == 0 ? width / targetWidth : 0;
  map.kernel = ChooseKernel(width, level, lineCacheOffset, map);
  map.copy = kKernelFunctions[static_cast<int>(map.kernel)];
}

} // namespace mirelda

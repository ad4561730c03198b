// The column rule, the choice of kernel, the portable kernels and the dispatch. The
// kernels that need more than baseline x86-64 live in row_copy_x86.cpp.
#include "row_copy.h"

#include <algorithm>
#include <cstring>

#include "row_copy_x86.h"

namespace mirelda {
namespace {

// Four pixels, read as 4-byte words (the fourth byte of each is the next pixel's and is
// dropped), written as exactly 12 bytes in two stores. The words must not be the line's
// last pixel, whose fourth byte lies past the line.
inline void CopyFourPixels(const uint8_t *p0, const uint8_t *p1, const uint8_t *p2,
                           const uint8_t *p3, uint8_t *to) {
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

void CopyTable(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  const int64_t wide = WideColumns(map.targetWidth);
  int64_t j = 0;
  for (; j < wide; j += 4, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(line + offsets[j], line + offsets[j + 1], line + offsets[j + 2],
                   line + offsets[j + 3], out);
  for (; j < map.targetWidth; ++j, out += kRgb8PixelBytes) CopyPixel(line + offsets[j], out);
}

// Source column j * width / targetWidth as the top bits of a fixed-point position that
// steps by width / targetWidth rounded up at the 40th bit: one addition per column and no
// carry from one column to the next, so that the compiler steps several columns a vector
// (measured, as the module is built, in a map built for every capture: a quarter to two
// fifths of the time of the stepped quotient and remainder before it, whose carry made each
// column wait for the one before; the README gives the times).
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

constexpr int64_t kHalfBytes = kBlockBytes / 2;

inline int64_t SourceByte(const ColumnMap &map, int64_t b) {
  return map.offsets[b / kRgb8PixelBytes] + b % kRgb8PixelBytes;
}

// The runs of blocks, the last block left out (it ends with the row, off the others'
// grid), that repeat the three blocks they start with: each block's mask equal to the one
// three blocks before, and its windows moved on by the same step in all three.
void FindPeriodicRuns(ColumnMap &map) {
  map.runCount = 0;
  const int64_t end = map.blockCount - 1;
  const auto repeats = [&map](int64_t k, uint32_t step) {
    return WindowsWord(map, k) == WindowsWord(map, k - kRunBlocks) + step &&
           std::memcmp(map.blockMasks[k], map.blockMasks[k - kRunBlocks], kBlockBytes) == 0;
  };
  for (int64_t first = 0; first + kMinRunPeriods * kRunBlocks <= end;) {
    const uint32_t step = WindowsWord(map, first + kRunBlocks) - WindowsWord(map, first);
    // The kernel moves a block's windows word on by the same 32-bit addition, so a block
    // whose word and mask pass this check gets exactly its own.
    int64_t k = first + kRunBlocks;
    while (k < end && repeats(k, step)) ++k;
    const int64_t periods = (k - first) / kRunBlocks;
    if (periods < kMinRunPeriods) {
      ++first;
      continue;
    }
    map.runs[map.runCount++] = {static_cast<uint16_t>(first), static_cast<uint16_t>(periods), step};
    first += periods * kRunBlocks;
  }
}

// The blocks of the chunk and window kernels: every 32 bytes of the row, the last ending
// with the row. `starts` gets a block's number and its first byte, sets where its loads
// start, and says false where the block's bytes do not fit the kernel; `base` then gives,
// for byte b of block k, the line byte its mask byte counts from, and `wide` says the masks
// are the 64-byte windows' (see MaskByte). False too where the row is shorter than a block or
// the line than `lineBytes`.
template <typename Starts, typename Base>
bool FillBlocks(int64_t width, int64_t lineBytes, ColumnMap &map, Starts starts, Base base,
                bool wide = false) {
  const int64_t rowBytes = map.targetWidth * kRgb8PixelBytes;
  if (rowBytes < kBlockBytes || width * kRgb8PixelBytes < lineBytes) return false;
  const int64_t blocks = (rowBytes + kBlockBytes - 1) / kBlockBytes;
  const uint16_t *offsets = map.offsets;
  for (int64_t k = 0; k < blocks; ++k) {
    const int64_t at = k + 1 < blocks ? k * kBlockBytes : rowBytes - kBlockBytes;
    if (!starts(k, at)) return false;
#if MIRELDA_X86_64
    x86::FillBlockMask(offsets + at / kRgb8PixelBytes, at % kRgb8PixelBytes,
                       static_cast<int32_t>(base(k, 0)), static_cast<int32_t>(base(k, kHalfBytes)),
                       wide, map.blockMasks[k]);
#else
    return false; // the block kernels are x86's alone
#endif
  }
  map.blockCount = blocks;
  FindPeriodicRuns(map);
  return true;
}

// Window kernel with windows of `chunks` 16-byte chunks: each half's window starts at its
// first byte's source byte, or earlier where it would pass the line's end.
bool FillWindows(int64_t width, int64_t chunks, ColumnMap &map) {
  const int64_t lineBytes = width * kRgb8PixelBytes, windowBytes = kHalfBytes * chunks;
  const auto starts = [&](int64_t k, int64_t at) {
    for (int64_t half = 0; half < 2; ++half) {
      const int64_t first = at + half * kHalfBytes, wanted = SourceByte(map, first);
      const int64_t start = wanted < lineBytes - windowBytes ? wanted : lineBytes - windowBytes;
      if (SourceByte(map, first + kHalfBytes - 1) - start >= windowBytes) return false;
      (half == 0 ? map.lowStarts[k] : map.highStarts[k]) = static_cast<uint16_t>(start);
    }
    return true;
  };
  const auto base = [&map](int64_t k, int64_t b) {
    return b < kHalfBytes ? map.lowStarts[k] : map.highStarts[k];
  };
  return FillBlocks(width, windowBytes, map, starts, base, chunks == 4);
}

// The highest start from `lowest` to `highest` whose loads cross the fewest cache lines: a
// load that crosses one costs about another load (measured: the two-load chunks' rows 5 to
// 9 % faster, the four-load ones' 3 to 5 %, their captures about 5 %). A chunk block's
// 32-byte loads lie 16 bytes apart, so as its start moves down a load stops crossing only
// at a 16-byte mark: four loads cross once from any mark and twice between marks; two loads
// cross none from the marks 0 and 16 bytes into a line, one from 17 to 32 and from 48 on,
// and two from 33 to 47. Worked out here rather than searched for (a search's branches
// cost up to 0.8 µs a map), since the map is built for every capture.
static_assert(kCacheLineBytes == 4 * kHalfBytes, "the crossings below count a line as four chunks");
int64_t FewestCrossingsStart(int64_t lowest, int64_t highest, int64_t loads, int64_t lineCacheOffset) {
  const int64_t place = (lineCacheOffset + highest) % kCacheLineBytes;
  if (loads == 4) {
    const int64_t mark = highest - place % kHalfBytes;
    return mark >= lowest ? mark : highest;
  }
  const int64_t none = place <= kHalfBytes ? highest : highest - (place - kHalfBytes);
  if (none >= lowest) return none;
  const int64_t once =
      place > 2 * kHalfBytes && place < 3 * kHalfBytes ? highest - (place - 2 * kHalfBytes) : highest;
  return once >= lowest ? once : highest;
}

// Chunk kernel of `loads` loads: a block's loads start at or before its first byte's source
// byte, no further back than its halves allow, and where the last would pass the line's end
// earlier still, so the low half sees the 16 * `loads` bytes from there and the high half
// those from 16 bytes on. Where the ratio's blocks repeat every three, each start is the
// first byte's source byte, so that the starts step evenly and the runs hold their masks.
bool FillChunks(int64_t width, int64_t loads, ColumnMap &map, int64_t lineCacheOffset) {
  const int64_t lineBytes = width * kRgb8PixelBytes, seenBytes = loads * kHalfBytes;
  const int64_t loadsEnd = (loads - 1) * kHalfBytes + kBlockBytes; // past the first load's start
  constexpr int64_t kRunPixels = kRunBlocks * kBlockBytes / kRgb8PixelBytes;
  const bool repeats = kRunPixels * width % map.targetWidth == 0;
  const auto starts = [&](int64_t k, int64_t at) {
    // Source bytes increase: each half's first and last tell where its loads may start.
    const int64_t lowFirst = SourceByte(map, at), lowLast = SourceByte(map, at + kHalfBytes - 1);
    const int64_t highFirst = SourceByte(map, at + kHalfBytes), highLast = SourceByte(map, at + kBlockBytes - 1);
    const int64_t highest = lowFirst < lineBytes - loadsEnd ? lowFirst : lineBytes - loadsEnd;
    const int64_t lowest =
        std::max({int64_t{0}, lowLast - seenBytes + 1, highLast - kHalfBytes - seenBytes + 1});
    const int64_t start = repeats ? highest : FewestCrossingsStart(lowest, highest, loads, lineCacheOffset);
    map.lowStarts[k] = static_cast<uint16_t>(start);
    map.highStarts[k] = 0;
    return lowLast - start < seenBytes && highFirst - start >= kHalfBytes &&
           highLast - start - kHalfBytes < seenBytes;
  };
  const auto base = [&map](int64_t k, int64_t b) {
    return map.lowStarts[k] + (b < kHalfBytes ? 0 : kHalfBytes);
  };
  return FillBlocks(width, loadsEnd, map, starts, base);
}

} // namespace

void CopyStride(const uint8_t *from, int64_t columns, int64_t stride, uint8_t *out) {
  const int64_t step = stride * kRgb8PixelBytes;
  const int64_t wide = WideColumns(columns);
  int64_t j = 0;
  for (; j < wide; j += 4, from += 4 * step, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(from, from + step, from + 2 * step, from + 3 * step, out);
  for (; j < columns; ++j, from += step, out += kRgb8PixelBytes) CopyPixel(from, out);
}

const char *KernelName(RowKernel kernel) {
  switch (kernel) {
  case RowKernel::Straight: return "Straight";
  case RowKernel::Stride: return "Stride";
  case RowKernel::Table: return "Table";
  case RowKernel::Stride2Blocks: return "Stride2Blocks";
  case RowKernel::Stride2Windows: return "Stride2Windows";
  case RowKernel::Stride3Pairs: return "Stride3Pairs";
  case RowKernel::Stride3Quads: return "Stride3Quads";
  case RowKernel::Stride4Pairs: return "Stride4Pairs";
  case RowKernel::StrideGather: return "StrideGather";
  case RowKernel::TableGather: return "TableGather";
  case RowKernel::Chunks2: return "Chunks2";
  case RowKernel::Chunks4: return "Chunks4";
  case RowKernel::Windows32: return "Windows32";
  case RowKernel::Windows48: return "Windows48";
  case RowKernel::Windows64: return "Windows64";
  }
  return "?";
}

namespace {
// Asked on first use, not while the library loads: at load the module only registers
// itself. Plain variables, zero until then: a function-local static would bring a
// thread-safe guard, and with it the threads runtime, into the module for a value that
// never changes. The fill runs on the host's main thread alone, so the first use sets them
// without a race.
InstructionLevel g_processorLevel = InstructionLevel::Baseline;
bool g_processorLevelKnown = false;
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

// Measured: stride 2 goes fastest by fixed windows where AVX2 allows and by whole blocks
// elsewhere, 3 by quads where AVX2 allows and pairs elsewhere, 4 by pairs, 5 and up by
// gathers (half the time of the plain stride's 64-bit code); where AVX2 allows, other
// ratios by two-load chunks where they fit (up to about 1.5), else by 32-byte windows (to
// 2), four-load chunks (to about 2.4, a tenth faster than 48-byte windows) and the smallest
// windows that fit (64-byte windows reach ratios a little past 4, to about 4.2, where they
// take four fifths of the gathers' time); the rest by gathers from the offsets table.
void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map, InstructionLevel level,
                    int64_t lineCacheOffset) {
  map.targetWidth = targetWidth;
  map.stride = width % targetWidth == 0 ? width / targetWidth : 0;
  const bool sse41 = MIRELDA_X86_64 && level >= InstructionLevel::Sse41;
  const bool avx2 = MIRELDA_X86_64 && level >= InstructionLevel::Avx2;
  if (map.stride == 1)
    map.kernel = RowKernel::Straight;
  else if (sse41 && map.stride == 2)
    map.kernel = avx2 ? RowKernel::Stride2Windows : RowKernel::Stride2Blocks;
  else if (sse41 && map.stride == 3)
    map.kernel = avx2 ? RowKernel::Stride3Quads : RowKernel::Stride3Pairs;
  else if (sse41 && map.stride == 4)
    map.kernel = RowKernel::Stride4Pairs;
  else if (map.stride != 0)
    map.kernel = sse41 ? RowKernel::StrideGather : RowKernel::Stride;
  else
    map.kernel = sse41 ? RowKernel::TableGather : RowKernel::Table;
  if (map.stride != 0) return;

  FillOffsets(width, targetWidth, map.offsets);
  if (!avx2) return;
  if (FillChunks(width, 2, map, lineCacheOffset))
    map.kernel = RowKernel::Chunks2;
  else if (width < 2 * targetWidth && FillWindows(width, 2, map))
    map.kernel = RowKernel::Windows32;
  else if (2 * width < 5 * targetWidth && FillChunks(width, 4, map, lineCacheOffset))
    map.kernel = RowKernel::Chunks4;
  else if (width < 3 * targetWidth && FillWindows(width, 3, map))
    map.kernel = RowKernel::Windows48;
  else if (width < 5 * targetWidth && FillWindows(width, 4, map))
    map.kernel = RowKernel::Windows64;
}

void CopyRow(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const int64_t columns = map.targetWidth;
  switch (map.kernel) {
  case RowKernel::Straight:
    std::memcpy(out, line, static_cast<size_t>(columns * kRgb8PixelBytes));
    return;
  case RowKernel::Stride: CopyStride(line, columns, map.stride, out); return;
  case RowKernel::Table: CopyTable(line, map, out); return;
#if MIRELDA_X86_64
  case RowKernel::Stride2Blocks: x86::CopyStride2Blocks(line, columns, out); return;
  case RowKernel::Stride2Windows: x86::CopyStride2Windows(line, columns, out); return;
  case RowKernel::Stride3Pairs: x86::CopyStride3Pairs(line, columns, out); return;
  case RowKernel::Stride3Quads: x86::CopyStride3Quads(line, columns, out); return;
  case RowKernel::Stride4Pairs: x86::CopyStride4Pairs(line, columns, out); return;
  case RowKernel::StrideGather: x86::CopyStrideGather(line, columns, map.stride, out); return;
  case RowKernel::TableGather: x86::CopyTableGather(line, map, out); return;
  case RowKernel::Chunks2: x86::CopyChunks2(line, map, out); return;
  case RowKernel::Chunks4: x86::CopyChunks4(line, map, out); return;
  case RowKernel::Windows32: x86::CopyWindows2(line, map, out); return;
  case RowKernel::Windows48: x86::CopyWindows3(line, map, out); return;
  case RowKernel::Windows64: x86::CopyWindows4(line, map, out); return;
#else
  default: return; // the builder picks none of the others here
#endif
  }
}

} // namespace mirelda

#include "row_copy.h"

#include <cstring>

// The x86 kernels need GCC's or Clang's <cpuid.h> and target attributes; any other
// compiler builds the portable kernels alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELDA_X86_64 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define MIRELDA_X86_64 0
#endif

namespace mirelda {
namespace {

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

// Every stride-th pixel from `from`, `columns` of them; also the few columns a shuffle
// kernel leaves.
void CopyStride(const uint8_t *from, int64_t columns, int64_t stride, uint8_t *out) {
  const int64_t step = stride * kRgb8PixelBytes;
  const int64_t wide = WideColumns(columns);
  int64_t j = 0;
  for (; j < wide; j += 4, from += 4 * step, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(from, from + step, from + 2 * step, from + 3 * step, out);
  for (; j < columns; ++j, from += step, out += kRgb8PixelBytes) CopyPixel(from, out);
}

void CopyTable(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  const int64_t wide = WideColumns(map.targetWidth);
  int64_t j = 0;
  for (; j < wide; j += 4, out += 4 * kRgb8PixelBytes)
    CopyFourPixels(line + offsets[j], line + offsets[j + 1], line + offsets[j + 2],
                   line + offsets[j + 3], out);
  for (; j < map.targetWidth; ++j, out += kRgb8PixelBytes) CopyPixel(line + offsets[j], out);
}

#if MIRELDA_X86_64
// Sixteen output pixels (48 bytes, three vectors) come from 16 * K source pixels (3 * K
// vectors). Each output vector is the OR of byte shuffles of the few source vectors its
// bytes lie in; which bytes, and from where, depends on K alone.
template <int K> struct ShufflePlan {
  // The source byte of output byte b of a block.
  static constexpr int Source(int b) { return 3 * K * (b / 3) + b % 3; }
  static constexpr int First(int v) { return Source(16 * v) / 16; }
  static constexpr int Count(int v) { return Source(16 * v + 15) / 16 - First(v) + 1; }

  // Shuffle control for source vector First(v) + t into output vector v.
  struct Masks {
    uint8_t bytes[3][K + 2][16] = {};
    constexpr Masks() {
      for (int v = 0; v < 3; ++v)
        for (int t = 0; t < Count(v); ++t)
          for (int i = 0; i < 16; ++i) {
            const int at = Source(16 * v + i) - 16 * (First(v) + t);
            bytes[v][t][i] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
          }
    }
  };
  alignas(16) static constexpr Masks kMasks{};
};

// Output vector V of a block: every index below is a constant once K and V are.
template <int K, int V, int T = 0>
__attribute__((target("ssse3"), always_inline)) inline __m128i
ShuffleOutput(const uint8_t *from, const __m128i (&masks)[3][K + 2]) {
  using Plan = ShufflePlan<K>;
  const __m128i source = _mm_loadu_si128(
      reinterpret_cast<const __m128i *>(from + 16 * (Plan::First(V) + T)));
  const __m128i part = _mm_shuffle_epi8(source, masks[V][T]);
  if constexpr (T + 1 < Plan::Count(V))
    return _mm_or_si128(part, ShuffleOutput<K, V, T + 1>(from, masks));
  else
    return part;
}

template <int K>
__attribute__((target("ssse3"), always_inline)) inline void
CopyShuffleBlock(const uint8_t *from, uint8_t *out, const __m128i (&masks)[3][K + 2]) {
  const __m128i first = ShuffleOutput<K, 0>(from, masks);
  const __m128i second = ShuffleOutput<K, 1>(from, masks);
  const __m128i third = ShuffleOutput<K, 2>(from, masks);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), third);
}

// The block kernels end a row that is not a whole number of blocks with one more block
// that ends with the row. It writes again, with the same bytes, pixels the block before it
// wrote, and its loads stay inside its own source bytes, so inside the line.
template <int K>
__attribute__((target("ssse3"))) void CopyStrideShuffle(const uint8_t *line, int64_t columns,
                                                        uint8_t *out) {
  using Plan = ShufflePlan<K>;
  if (columns < 16) return CopyStride(line, columns, K, out);
  __m128i masks[3][K + 2];
  for (int v = 0; v < 3; ++v)
    for (int t = 0; t < K + 2; ++t)
      masks[v][t] = _mm_load_si128(reinterpret_cast<const __m128i *>(Plan::kMasks.bytes[v][t]));

  const int64_t blocks = columns / 16;
  for (int64_t b = 0; b < blocks; ++b) CopyShuffleBlock<K>(line + b * 48 * K, out + b * 48, masks);
  if (columns % 16 != 0)
    CopyShuffleBlock<K>(line + (columns - 16) * 3 * K, out + (columns - 16) * 3, masks);
}

// Four output pixels made in the low 12 bytes of a vector, stored as all 16: the next
// group overwrites the last 4.
inline void StoreSixteen(uint8_t *to, __m128i four) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), four);
}

// Four pixels' words gathered into one register, their fourth bytes squeezed out, stored
// as 16 bytes whose last 4 the next group overwrites: at least two pixels must follow a
// group in the row, which also keeps every word read off the line's last pixel. The four
// offsets come in one 64-bit load, the first in the low bits.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i
GatherFour(const uint8_t *line, uint64_t offsets) {
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const auto word = [line, offsets](int k) {
    return static_cast<int>(LoadPixelWord(line + ((offsets >> (16 * k)) & 0xFFFF)));
  };
  __m128i words = _mm_cvtsi32_si128(word(0));
  words = _mm_insert_epi32(words, word(1), 1);
  words = _mm_insert_epi32(words, word(2), 2);
  words = _mm_insert_epi32(words, word(3), 3);
  return _mm_shuffle_epi8(words, squeeze);
}

__attribute__((target("ssse3,sse4.1"))) void CopyTableShuffle(const uint8_t *line,
                                                              const ColumnMap &map, uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  auto fourOffsets = [offsets](int64_t j) {
    uint64_t four;
    std::memcpy(&four, offsets + j, sizeof(four));
    return four;
  };
  const int64_t grouped = map.targetWidth >= 2 ? (map.targetWidth - 2) / 4 * 4 : 0;
  int64_t j = 0;
  // Two groups at a time, measured faster than one.
  for (; j + 8 <= grouped; j += 8, out += 8 * kRgb8PixelBytes) {
    const __m128i first = GatherFour(line, fourOffsets(j));
    const __m128i second = GatherFour(line, fourOffsets(j + 4));
    StoreSixteen(out, first);
    StoreSixteen(out + 12, second);
  }
  if (j < grouped) {
    StoreSixteen(out, GatherFour(line, fourOffsets(j)));
    j += 4;
    out += 4 * kRgb8PixelBytes;
  }
  for (; j < map.targetWidth; ++j, out += kRgb8PixelBytes) CopyPixel(line + offsets[j], out);
}

// The group kernels below make four output pixels (12 bytes) at a time in the low bytes
// of a vector, the rest zero. Inside the row a group is stored as 16 bytes, whose last 4
// the next group overwrites; so a 16-byte store may start at output pixel q only while
// q <= columns - 6. The last pixels take exact 12-byte groups, the last ending with the
// row (writing again, with the same bytes, pixels already written): rows of 4 pixels or
// more need no pixel-by-pixel copy.
__attribute__((target("ssse3"), always_inline)) inline void StoreTwelve(uint8_t *out,
                                                                      __m128i four) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), four);
  const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(four, 8)));
  std::memcpy(out + 8, &high, sizeof(high));
}

inline int64_t StoredGroups(int64_t columns) { return columns >= 6 ? (columns - 6) / 4 + 1 : 0; }

// For strides of 3 and 4, two output pixels lie within one 16-byte load (bytes 0 to 2
// and 3K to 3K + 2), so four pixels take two loads and two shuffles.
template <int K> struct PairPlan {
  static_assert(K == 3 || K == 4, "two pixels fit one load only for strides 3 and 4");
  struct Masks {
    uint8_t first[16] = {}, second[16] = {};
    constexpr Masks() {
      for (int i = 0; i < 16; ++i) first[i] = second[i] = 0x80;
      for (int c = 0; c < 3; ++c) {
        first[c] = static_cast<uint8_t>(c);
        first[3 + c] = static_cast<uint8_t>(3 * K + c);
        second[6 + c] = static_cast<uint8_t>(c);
        second[9 + c] = static_cast<uint8_t>(3 * K + c);
      }
    }
  };
  alignas(16) static constexpr Masks kMasks{};
};

// Reads source bytes 0 to 6K + 15 past `from`: inside the line for a group at output
// pixel q while 3Kq + 6K + 16 <= 3K * columns, so for every q <= columns - 4.
template <int K>
__attribute__((target("ssse3"), always_inline)) inline __m128i
FourByPairs(const uint8_t *from, __m128i first, __m128i second) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 6 * K));
  return _mm_or_si128(_mm_shuffle_epi8(a, first), _mm_shuffle_epi8(b, second));
}

template <int K>
__attribute__((target("ssse3"))) void CopyStridePairs(const uint8_t *line, int64_t columns,
                                                      uint8_t *out) {
  if (columns < 4) return CopyStride(line, columns, K, out);
  const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i *>(PairPlan<K>::kMasks.first));
  const __m128i second = _mm_load_si128(reinterpret_cast<const __m128i *>(PairPlan<K>::kMasks.second));
  const int64_t groups = StoredGroups(columns);
  int64_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    StoreSixteen(out + 12 * g, FourByPairs<K>(line + 12 * K * g, first, second));
    StoreSixteen(out + 12 * g + 12, FourByPairs<K>(line + 12 * K * g + 12 * K, first, second));
    StoreSixteen(out + 12 * g + 24, FourByPairs<K>(line + 12 * K * g + 24 * K, first, second));
    StoreSixteen(out + 12 * g + 36, FourByPairs<K>(line + 12 * K * g + 36 * K, first, second));
  }
  for (; g < groups; ++g)
    StoreSixteen(out + 12 * g, FourByPairs<K>(line + 12 * K * g, first, second));
  if (columns - 4 * groups > 4)
    StoreTwelve(out + 12 * groups, FourByPairs<K>(line + 12 * K * groups, first, second));
  StoreTwelve(out + 3 * (columns - 4), FourByPairs<K>(line + 3 * K * (columns - 4), first, second));
}

// For a stride of 3, one 32-byte load from a kept pixel holds four kept pixels, two in
// each 16-byte lane (lane bytes 0 and 9, then 2 and 11). One shuffle puts the low lane's
// pair at bytes 0 to 5 and the high lane's at 6 to 11, and folding the high lane onto the
// low one gives the four pixels. Against the pairs this halves the loads, which bound them.
struct QuadMask {
  uint8_t bytes[32] = {};
  constexpr QuadMask() {
    for (int i = 0; i < 32; ++i) bytes[i] = 0x80;
    for (int c = 0; c < 3; ++c) {
      bytes[c] = static_cast<uint8_t>(c);
      bytes[3 + c] = static_cast<uint8_t>(9 + c);
      bytes[16 + 6 + c] = static_cast<uint8_t>(2 + c);
      bytes[16 + 9 + c] = static_cast<uint8_t>(11 + c);
    }
  }
};
alignas(32) constexpr QuadMask kQuadMask{};

// Reads source bytes 0 to 31 past `from`: inside the line for a group at output pixel q
// while 9q + 32 <= 9 * columns, so for every q <= columns - 4.
__attribute__((target("avx2"), always_inline)) inline __m128i FourByQuad(const uint8_t *from,
                                                                        __m256i mask) {
  const __m256i both = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)), mask);
  return _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
}

__attribute__((target("avx2"))) void CopyStrideQuads(const uint8_t *line, int64_t columns,
                                                     uint8_t *out) {
  if (columns < 4) return CopyStride(line, columns, 3, out);
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i *>(kQuadMask.bytes));
  const int64_t groups = StoredGroups(columns);
  int64_t g = 0;
  for (; g + 4 <= groups; g += 4) {
    StoreSixteen(out + 12 * g, FourByQuad(line + 36 * g, mask));
    StoreSixteen(out + 12 * g + 12, FourByQuad(line + 36 * g + 36, mask));
    StoreSixteen(out + 12 * g + 24, FourByQuad(line + 36 * g + 72, mask));
    StoreSixteen(out + 12 * g + 36, FourByQuad(line + 36 * g + 108, mask));
  }
  for (; g < groups; ++g) StoreSixteen(out + 12 * g, FourByQuad(line + 36 * g, mask));
  if (columns - 4 * groups > 4)
    StoreTwelve(out + 12 * groups, FourByQuad(line + 36 * groups, mask));
  StoreTwelve(out + 3 * (columns - 4), FourByQuad(line + 9 * (columns - 4), mask));
}

// Thirty-two output pixels (96 bytes, three 32-byte vectors) come from 32 * K source
// pixels. The shuffle works within 16-byte lanes, so each source load is placed such that
// both lanes advance together: output vector y loads 32 bytes at Base(y) + 16 t, whose
// low lane feeds the vector's low half and whose high lane its high half.
template <int K> struct WidePlan {
  static constexpr int kSourceBytes = 96 * K;
  static constexpr int Source(int b) { return 3 * K * (b / 3) + b % 3; }
  static constexpr int Base(int y) { return Source(32 * y); }
  static constexpr int Load(int b) { // which load output byte b is taken from
    const int y = b / 32, lane = (b % 32) / 16;
    return (Source(b) - Base(y) - 16 * lane) / 16;
  }
  static constexpr int Loads(int y) {
    int most = 0;
    for (int b = 32 * y; b < 32 * y + 32; ++b) most = Load(b) > most ? Load(b) : most;
    return most + 1;
  }
  static constexpr int kMostLoads = 2 * K + 1;

  struct Masks {
    uint8_t bytes[3][kMostLoads][32] = {};
    constexpr Masks() {
      for (int y = 0; y < 3; ++y)
        for (int t = 0; t < Loads(y); ++t)
          for (int i = 0; i < 32; ++i) {
            const int lane = i / 16;
            const int at = Source(32 * y + i) - Base(y) - 16 * (t + lane);
            bytes[y][t][i] = at >= 0 && at < 16 ? static_cast<uint8_t>(at) : 0x80;
          }
    }
  };
  alignas(32) static constexpr Masks kMasks{};

  // Every load stays inside the block's own source bytes.
  static constexpr bool LoadsStayInside() {
    for (int y = 0; y < 3; ++y)
      if (Loads(y) > kMostLoads || Base(y) + 16 * (Loads(y) - 1) + 32 > kSourceBytes) return false;
    return true;
  }
  static_assert(LoadsStayInside(), "a load would leave the block");
};

template <int K, int Y, int T = 0>
__attribute__((target("avx2"), always_inline)) inline __m256i
ShuffleOutputWide(const uint8_t *from, const __m256i (&masks)[3][WidePlan<K>::kMostLoads]) {
  using Plan = WidePlan<K>;
  const __m256i source =
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + Plan::Base(Y) + 16 * T));
  const __m256i part = _mm256_shuffle_epi8(source, masks[Y][T]);
  if constexpr (T + 1 < Plan::Loads(Y))
    return _mm256_or_si256(part, ShuffleOutputWide<K, Y, T + 1>(from, masks));
  else
    return part;
}

template <int K>
__attribute__((target("avx2"), always_inline)) inline void
CopyShuffleBlockWide(const uint8_t *from, uint8_t *out,
                     const __m256i (&masks)[3][WidePlan<K>::kMostLoads]) {
  const __m256i first = ShuffleOutputWide<K, 0>(from, masks);
  const __m256i second = ShuffleOutputWide<K, 1>(from, masks);
  const __m256i third = ShuffleOutputWide<K, 2>(from, masks);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 64), third);
}

template <int K>
__attribute__((target("avx2"))) void CopyStrideShuffleWide(const uint8_t *line, int64_t columns,
                                                           uint8_t *out) {
  using Plan = WidePlan<K>;
  if (columns < 32) return CopyStrideShuffle<K>(line, columns, out);
  __m256i masks[3][Plan::kMostLoads];
  for (int y = 0; y < 3; ++y)
    for (int t = 0; t < Plan::kMostLoads; ++t)
      masks[y][t] = _mm256_load_si256(reinterpret_cast<const __m256i *>(Plan::kMasks.bytes[y][t]));

  const int64_t blocks = columns / 32;
  for (int64_t b = 0; b < blocks; ++b)
    CopyShuffleBlockWide<K>(line + b * Plan::kSourceBytes, out + b * 96, masks);
  if (columns % 32 != 0)
    CopyShuffleBlockWide<K>(line + (columns - 32) * 3 * K, out + (columns - 32) * 3, masks);
}
#endif

InstructionLevel DetectProcessorLevel() {
#if MIRELDA_X86_64
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0 ||
      (ecx & bit_SSE4_1) == 0)
    return InstructionLevel::Baseline;
  // AVX2 needs the processor and also the operating system, which must save the
  // 32-byte registers on a thread switch.
  const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0 && [] {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6) == 0x6;
  }();
  if (osSavesYmm && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_AVX2) != 0)
    return InstructionLevel::Avx2;
  return InstructionLevel::Sse41;
#else
  return InstructionLevel::Baseline;
#endif
}

// Asked once while the library loads, before any capture can run; zero, so Baseline, until
// then. A plain variable: a function-local static would bring a thread-safe guard, and with
// it the threads runtime, into the module for a value that never changes.
const InstructionLevel g_processorLevel = DetectProcessorLevel();

} // namespace

InstructionLevel ProcessorLevel() { return g_processorLevel; }

void BuildColumnMap(int64_t width, int64_t targetWidth, ColumnMap &map, InstructionLevel level) {
  map.targetWidth = targetWidth;
  map.stride = width % targetWidth == 0 ? width / targetWidth : 0;
  if (map.stride == 1)
    map.kernel = RowKernel::Straight;
  else if (level != InstructionLevel::Baseline && map.stride >= 2 && map.stride <= 4)
    map.kernel = level == InstructionLevel::Avx2 ? RowKernel::StrideShuffleWide : RowKernel::StrideShuffle;
  else if (map.stride != 0)
    map.kernel = RowKernel::Stride;
  else
    map.kernel = level != InstructionLevel::Baseline ? RowKernel::TableShuffle : RowKernel::Table;

  if (map.kernel != RowKernel::Table && map.kernel != RowKernel::TableShuffle) return;
  // Source column j * width / targetWidth, stepped by its quotient and remainder: no
  // division per column.
  const int64_t whole = width / targetWidth, part = width % targetWidth;
  int64_t column = 0, remainder = 0;
  for (int64_t j = 0; j < targetWidth; ++j) {
    map.offsets[j] = static_cast<uint16_t>(column * kRgb8PixelBytes);
    column += whole;
    remainder += part;
    if (remainder >= targetWidth) {
      remainder -= targetWidth;
      ++column;
    }
  }
}

void CopyRow(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const int64_t columns = map.targetWidth;
  switch (map.kernel) {
  case RowKernel::Straight:
    std::memcpy(out, line, static_cast<size_t>(columns * kRgb8PixelBytes));
    return;
  case RowKernel::Stride: CopyStride(line, columns, map.stride, out); return;
#if MIRELDA_X86_64
  case RowKernel::StrideShuffle:
  case RowKernel::StrideShuffleWide:
    // Measured: stride 2 goes fastest by whole blocks, 3 by quads where AVX2 allows and
    // pairs elsewhere, 4 by pairs.
    if (map.stride == 3 && map.kernel == RowKernel::StrideShuffleWide)
      CopyStrideQuads(line, columns, out);
    else if (map.stride == 3)
      CopyStridePairs<3>(line, columns, out);
    else if (map.stride == 4)
      CopyStridePairs<4>(line, columns, out);
    else if (map.kernel == RowKernel::StrideShuffleWide)
      CopyStrideShuffleWide<2>(line, columns, out);
    else
      CopyStrideShuffle<2>(line, columns, out);
    return;
#else
  case RowKernel::StrideShuffle:
  case RowKernel::StrideShuffleWide: CopyStride(line, columns, map.stride, out); return;
#endif
  case RowKernel::Table: CopyTable(line, map, out); return;
#if MIRELDA_X86_64
  case RowKernel::TableShuffle: CopyTableShuffle(line, map, out); return;
#else
  case RowKernel::TableShuffle: CopyTable(line, map, out); return;
#endif
  }
}

} // namespace mirelda

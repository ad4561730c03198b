// The row kernels that need more than baseline x86-64, each compiled for its instructions
// and run only where ProcessorLevel() says they may.
#include "row_copy_x86.h"

#if MIRELDA_X86_64
#include <cpuid.h>
#include <immintrin.h>

#include <type_traits>

namespace mirelda::x86 {
namespace {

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

// The group kernels, the gathers among them, make four output pixels (12 bytes) at a time
// in the low bytes of a vector. Inside the row a group is stored as 16 bytes, whose last 4
// the next group overwrites; so a 16-byte store may start at output pixel q only while
// q <= columns - 6. The last pixels take exact 12-byte groups, the last ending with the
// row (writing again, with the same bytes, pixels already written): rows of 4 pixels or
// more need no pixel-by-pixel copy.
inline void StoreSixteen(uint8_t *to, __m128i four) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), four);
}

__attribute__((target("ssse3"), always_inline)) inline void StoreTwelve(uint8_t *out,
                                                                      __m128i four) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), four);
  const uint32_t high = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(four, 8)));
  std::memcpy(out + 8, &high, sizeof(high));
}

inline int64_t StoredGroups(int64_t columns) { return columns >= 6 ? (columns - 6) / 4 + 1 : 0; }

// The first bytes of four output pixels' source pixels.
struct FourPixels {
  const uint8_t *at[4];
};

// Four pixels' words gathered into one register, their fourth bytes squeezed out.
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i GatherFour(const FourPixels &four) {
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m128i words = _mm_cvtsi32_si128(static_cast<int>(LoadPixelWord(four.at[0])));
  words = _mm_insert_epi32(words, static_cast<int>(LoadPixelWord(four.at[1])), 1);
  words = _mm_insert_epi32(words, static_cast<int>(LoadPixelWord(four.at[2])), 2);
  words = _mm_insert_epi32(words, static_cast<int>(LoadPixelWord(four.at[3])), 3);
  return _mm_shuffle_epi8(words, squeeze);
}

// The gather kernels' row, `four(j)` giving pixels j to j + 3 and `pixel(j)` pixel j. A
// scaled row's last column never takes the line's last pixel (it takes w - ceil(w / tw)
// at most), so no word is read past the line, the last group's included.
template <typename Four, typename Pixel>
__attribute__((target("ssse3,sse4.1"), always_inline)) inline void
CopyGatheredRow(int64_t columns, uint8_t *out, Four four, Pixel pixel) {
  if (columns < 4) {
    for (int64_t j = 0; j < columns; ++j, out += kRgb8PixelBytes) CopyPixel(pixel(j), out);
    return;
  }
  const int64_t grouped = StoredGroups(columns) * 4;
  int64_t j = 0;
  // Two groups at a time, measured faster than one.
  for (; j + 8 <= grouped; j += 8) {
    const __m128i first = GatherFour(four(j));
    const __m128i second = GatherFour(four(j + 4));
    StoreSixteen(out + kRgb8PixelBytes * j, first);
    StoreSixteen(out + kRgb8PixelBytes * (j + 4), second);
  }
  if (j < grouped) {
    StoreSixteen(out + kRgb8PixelBytes * j, GatherFour(four(j)));
    j += 4;
  }
  if (columns - j > 4) StoreTwelve(out + kRgb8PixelBytes * j, GatherFour(four(j)));
  StoreTwelve(out + kRgb8PixelBytes * (columns - 4), GatherFour(four(columns - 4)));
}

// The four offsets of a group come in one 64-bit load, the first in the low bits, taken
// apart as two 32-bit halves: a 32-bit shift leaves no bits to clear above the offset, one
// operation fewer per offset (measured: the gathers a twentieth faster).
__attribute__((target("ssse3,sse4.1"))) void CopyTableGatherFours(const uint8_t *line,
                                                                  const ColumnMap &map, uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  const auto four = [line, offsets](int64_t j) {
    uint64_t word;
    std::memcpy(&word, offsets + j, sizeof(word));
    const uint32_t low = static_cast<uint32_t>(word), high = static_cast<uint32_t>(word >> 32);
    return FourPixels{{line + (low & 0xFFFF), line + (low >> 16), line + (high & 0xFFFF), line + (high >> 16)}};
  };
  CopyGatheredRow(map.targetWidth, out, four, [line, offsets](int64_t j) { return line + offsets[j]; });
}

// A stride of 2 or more never reads a word off the line's last pixel.
__attribute__((target("ssse3,sse4.1"))) void CopyStrideGatherFours(const uint8_t *line, int64_t columns,
                                                                   int64_t stride, uint8_t *out) {
  const int64_t step = stride * kRgb8PixelBytes;
  const auto four = [line, step](int64_t j) {
    const uint8_t *from = line + j * step;
    return FourPixels{{from, from + step, from + 2 * step, from + 3 * step}};
  };
  CopyGatheredRow(columns, out, four, [line, step](int64_t j) { return line + j * step; });
}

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

// Chunk T of both halves' windows: the low half's in the low lane, the high half's in the
// high one. Pairs of chunks come from two 32-byte loads and two lane swaps, a last odd one
// from two 16-byte loads and an insert, or, where the block's mask is held in a register
// (`Held`), from a 16-byte and a 32-byte load and a dword blend: there the blocks are bound
// by the shuffle units, which the insert takes and the blend does not (measured 8 to 9 %
// faster rows of 48-byte windows), elsewhere by the loads, which the longer load makes
// cross more cache lines (1 to 2 % slower).
template <int N, int T, bool Held>
__attribute__((target("avx2"), always_inline)) inline __m256i
WindowChunk(const uint8_t *low, const uint8_t *high, __m256i &next) {
  if constexpr (T % 2 == 0 && T + 1 < N) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(low + 16 * T));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(high + 16 * T));
    next = _mm256_permute2x128_si256(a, c, 0x31);
    return _mm256_permute2x128_si256(a, c, 0x20);
  } else if constexpr (T % 2 == 1) {
    return next;
  } else if constexpr (Held) {
    return _mm256_blend_epi32(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low + 16 * T))),
        _mm256_loadu_si256(reinterpret_cast<const __m256i *>(high + 16 * (T - 1))), 0xF0);
  } else {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low + 16 * T))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(high + 16 * T)), 1);
  }
}

// A block from N chunks, each lane holding its own half's (see MaskByte): every chunk is
// shuffled by the mask, and the chunk bits, brought to bit 7 by additions, pick among the
// results.
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i PickChunks(const __m256i (&chunks)[N],
                                                                        __m256i mask) {
  static_assert(N >= 2 && N <= 4, "two to four chunks");
  const __m256i byLowBit = _mm256_add_epi8(mask, mask);
  const __m256i lowPair = _mm256_blendv_epi8(_mm256_shuffle_epi8(chunks[0], mask),
                                             _mm256_shuffle_epi8(chunks[1], mask), byLowBit);
  if constexpr (N == 2) {
    return lowPair;
  } else {
    const __m256i third = _mm256_shuffle_epi8(chunks[2], mask);
    const __m256i byHighBit = _mm256_add_epi8(byLowBit, byLowBit);
    if constexpr (N == 3)
      return _mm256_blendv_epi8(lowPair, third, byHighBit);
    else
      return _mm256_blendv_epi8(
          lowPair, _mm256_blendv_epi8(third, _mm256_shuffle_epi8(chunks[3], mask), byLowBit), byHighBit);
  }
}

template <int N, bool Held = false>
__attribute__((target("avx2"), always_inline)) inline __m256i
ShuffleWindows(const uint8_t *low, const uint8_t *high, __m256i mask) {
  static_assert(N == 2 || N == 3, "the 64-byte windows go by ShuffleWideWindows");
  __m256i next, chunks[N];
  chunks[0] = WindowChunk<N, 0, Held>(low, high, next);
  chunks[1] = WindowChunk<N, 1, Held>(low, high, next);
  if constexpr (N > 2) chunks[2] = WindowChunk<N, 2, Held>(low, high, next);
  return PickChunks(chunks, mask);
}

// The 64-byte windows' block without a lane swap per chunk: each window's two 32-byte loads
// hold its chunks 0 and 2 in their low lanes and 1 and 3 in their high ones, so shuffling
// both by the half's mask in both lanes, each load's shuffle zeroing by bit 7 the bytes the
// other holds, and joining the two by OR leaves, in each lane, that half's bytes from its
// even or its odd chunks (measured 6 to 21 % faster than four lane swaps a block; the OR
// where a blend picked by a shifted mask, 2 % faster again). Then one lane swap puts the low
// half's odd picks beside the high half's even ones, a dword blend keeps the low half's even
// picks beside the high half's odd ones, and the chunks' low bit picks between the two: the
// high half's comes flipped in the map, since its even picks sit where the low half's odd
// ones do. One lane swap less than two (measured 2 to 4 % faster).
struct WideWindowMask {
  __m256i lowHalfTwice, highHalfTwice;
};

// The halves come by broadcast loads, which take no shuffle unit; the block's mask, which
// picks at the end, is made from them rather than loaded a third time.
__attribute__((target("avx2"), always_inline)) inline WideWindowMask LoadWideWindowMask(const uint8_t *bytes) {
  const __m128i *halves = reinterpret_cast<const __m128i *>(bytes);
  return {_mm256_broadcastsi128_si256(_mm_load_si128(halves)),
          _mm256_broadcastsi128_si256(_mm_load_si128(halves + 1))};
}

__attribute__((target("avx2"), always_inline)) inline __m256i PickWindowHalf(const uint8_t *window,
                                                                            __m256i halfTwice) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window + 32));
  const __m256i secondsOwn = _mm256_xor_si256(halfTwice, _mm256_set1_epi8(static_cast<char>(kWideChunkHighBit)));
  return _mm256_or_si256(_mm256_shuffle_epi8(first, halfTwice), _mm256_shuffle_epi8(second, secondsOwn));
}

__attribute__((target("avx2"), always_inline)) inline __m256i
ShuffleWideWindows(const uint8_t *low, const uint8_t *high, const WideWindowMask &mask) {
  const __m256i lowPicks = PickWindowHalf(low, mask.lowHalfTwice);
  const __m256i highPicks = PickWindowHalf(high, mask.highHalfTwice);
  const __m256i blockMask = _mm256_blend_epi32(mask.lowHalfTwice, mask.highHalfTwice, 0xF0);
  return _mm256_blendv_epi8(_mm256_blend_epi32(lowPicks, highPicks, 0xF0),
                            _mm256_permute2x128_si256(lowPicks, highPicks, 0x21),
                            _mm256_add_epi8(blockMask, blockMask));
}

// Stride 2 by 32-byte windows: a half block's 16 output bytes take source bytes at most
// 30 apart, so each half fits the window that starts at its first source byte, and the
// pattern repeats every 32 pixels (three blocks, 192 source bytes). Three fixed masks and
// windows serve every period: no column map. Measured 5 to 18 % faster than fixed shuffles
// of the 32-byte loads that cover each output vector, which need nine shuffles and nine
// loads a period against six.
struct Stride2WindowPlan {
  static constexpr int kPeriodPixels = 32, kPeriodSourceBytes = 2 * kPeriodPixels * kRgb8PixelBytes;
  static constexpr int Source(int b) { return ShufflePlan<2>::Source(b); }
  // Output byte i of block k's half `half`: its place in that half's window.
  static constexpr int View(int k, int half, int i) {
    const int first = kBlockBytes * k + 16 * half;
    return Source(first + i) - Source(first);
  }
  uint8_t masks[kRunBlocks][kBlockBytes] = {};
  uint8_t starts[kRunBlocks][2] = {};
  constexpr Stride2WindowPlan() {
    for (int k = 0; k < kRunBlocks; ++k)
      for (int half = 0; half < 2; ++half) {
        starts[k][half] = static_cast<uint8_t>(Source(kBlockBytes * k + 16 * half));
        for (int i = 0; i < 16; ++i) masks[k][16 * half + i] = MaskByte(View(k, half, i));
      }
  }
  // Every window lies inside its period's source bytes, and every byte a half takes inside
  // its window.
  constexpr bool WindowsStayInside() const {
    for (int k = 0; k < kRunBlocks; ++k)
      for (int half = 0; half < 2; ++half) {
        if (starts[k][half] + 32 > kPeriodSourceBytes) return false;
        for (int i = 0; i < 16; ++i)
          if (View(k, half, i) >= 32) return false;
      }
    return true;
  }
};
alignas(32) constexpr Stride2WindowPlan kStride2Windows{};
static_assert(kStride2Windows.WindowsStayInside(), "a stride-2 window would leave its period");

// One period: 32 output pixels from the 64 source pixels at `from`.
__attribute__((target("avx2"), always_inline)) inline void
CopyStride2Period(const uint8_t *from, const __m256i (&masks)[kRunBlocks], uint8_t *to) {
  const Stride2WindowPlan &plan = kStride2Windows;
  for (int k = 0; k < kRunBlocks; ++k)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + kBlockBytes * k),
                        ShuffleWindows<2>(from + plan.starts[k][0], from + plan.starts[k][1], masks[k]));
}

// Rows shorter than a period go by the 16-byte shuffles; a row that is not a whole number of
// periods ends with one more period that ends with the row, writing again, with the same
// bytes, pixels the one before it wrote.
__attribute__((target("avx2"))) void CopyStride2ByWindows(const uint8_t *line, int64_t columns,
                                                        uint8_t *out) {
  constexpr int64_t kPeriod = Stride2WindowPlan::kPeriodPixels;
  constexpr int64_t kSourceStep = Stride2WindowPlan::kPeriodSourceBytes, kOutStep = kRgb8PixelBytes * kPeriod;
  if (columns < kPeriod) return CopyStrideShuffle<2>(line, columns, out);
  __m256i masks[kRunBlocks];
  for (int k = 0; k < kRunBlocks; ++k)
    masks[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(kStride2Windows.masks[k]));
  const int64_t periods = columns / kPeriod;
  for (int64_t p = 0; p < periods; ++p) CopyStride2Period(line + kSourceStep * p, masks, out + kOutStep * p);
  if (columns % kPeriod != 0) {
    const int64_t first = columns - kPeriod;
    CopyStride2Period(line + 2 * kRgb8PixelBytes * first, masks, out + kRgb8PixelBytes * first);
  }
}

// A chunk block of N loads 16 bytes apart, each load's low lane seeing the low half's bytes
// and its high lane the high half's, so no lane swaps: four loads where 48-byte windows take
// four loads and three lane swaps (measured a tenth faster at ratios of 2 to 2.4).
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i ChunkBlock(const uint8_t *from,
                                                                        __m256i mask) {
  __m256i chunks[N];
  for (int t = 0; t < N; ++t) chunks[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 16 * t));
  return PickChunks(chunks, mask);
}

// What a block loads: chunks 16 bytes apart from one start, or a window for each half.
enum class BlockLoads { Chunks, Windows };

// A block's mask as its kernel takes it, loaded once a block or once a run: its 32 bytes,
// and for the 64-byte windows each half's bytes in both lanes as well.
struct PlainMask {
  __m256i mask;
};
template <BlockLoads Loads, int N>
using BlockMask = std::conditional_t<Loads == BlockLoads::Windows && N == 4, WideWindowMask, PlainMask>;

template <BlockLoads Loads, int N>
__attribute__((target("avx2"), always_inline)) inline BlockMask<Loads, N> LoadBlockMask(const uint8_t *bytes) {
  if constexpr (Loads == BlockLoads::Windows && N == 4)
    return LoadWideWindowMask(bytes);
  else
    return {_mm256_load_si256(reinterpret_cast<const __m256i *>(bytes))};
}

// One block of a chunk kernel of N loads or of a window kernel of N chunks a window, by its
// starts and its mask, `Held` where that is a periodic run's, held in a register.
template <BlockLoads Loads, int N, bool Held = false>
__attribute__((target("avx2"), always_inline)) inline void
CopyBlock(const uint8_t *line, uint32_t lowStart, uint32_t highStart, const BlockMask<Loads, N> &mask,
          uint8_t *to) {
  const uint8_t *low = line + lowStart, *high = line + highStart;
  __m256i block;
  if constexpr (Loads == BlockLoads::Chunks)
    block = ChunkBlock<N>(low, mask.mask);
  else if constexpr (N == 4)
    block = ShuffleWideWindows(low, high, mask);
  else
    block = ShuffleWindows<N, Held>(low, high, mask.mask);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), block);
}

template <BlockLoads Loads, int N>
__attribute__((target("avx2"), always_inline)) inline void
CopyMappedBlock(const uint8_t *line, const ColumnMap &map, int64_t k, uint32_t lowStart,
                uint32_t highStart, uint8_t *to) {
  CopyBlock<Loads, N>(line, lowStart, highStart, LoadBlockMask<Loads, N>(map.blockMasks[k]), to);
}

// The blocks of the chunk and window kernels: those of a periodic run with its three masks
// held in registers and their windows stepped (measured a quarter faster than loading each
// block's own), the others each with its mask and windows from the map.
template <BlockLoads Loads, int N>
__attribute__((target("avx2"))) void CopyBlocks(const uint8_t *line, const ColumnMap &map,
                                                uint8_t *out) {
  constexpr bool kHighStarts = Loads == BlockLoads::Windows;
  const auto fourStarts = [](const uint16_t *starts) {
    uint64_t four;
    std::memcpy(&four, starts, sizeof(four));
    return four;
  };
  const auto start = [](uint64_t four, int i) { return static_cast<uint32_t>(four >> (16 * i)) & 0xFFFF; };
  const int64_t last = map.blockCount - 1;
  int64_t k = 0;
  for (int64_t r = 0;; ++r) {
    const int64_t alone = r < map.runCount ? map.runs[r].firstBlock : last;
    // Four blocks a turn, their starts in one 64-bit load (two for the windows): measured a
    // fifth faster than a load a block, and the chunks' rows 7 % faster again than two a load.
    for (; k + 4 <= alone; k += 4) {
      const uint64_t lows = fourStarts(map.lowStarts + k), highs = kHighStarts ? fourStarts(map.highStarts + k) : 0;
      for (int i = 0; i < 4; ++i)
        CopyMappedBlock<Loads, N>(line, map, k + i, start(lows, i), start(highs, i), out + (k + i) * kBlockBytes);
    }
    for (; k < alone; ++k)
      CopyMappedBlock<Loads, N>(line, map, k, map.lowStarts[k], map.highStarts[k], out + k * kBlockBytes);
    if (r == map.runCount) break;
    const PeriodicRun &run = map.runs[r];
    const BlockMask<Loads, N> mask0 = LoadBlockMask<Loads, N>(map.blockMasks[k]);
    const BlockMask<Loads, N> mask1 = LoadBlockMask<Loads, N>(map.blockMasks[k + 1]);
    const BlockMask<Loads, N> mask2 = LoadBlockMask<Loads, N>(map.blockMasks[k + 2]);
    uint32_t windows0 = WindowsWord(map, k), windows1 = WindowsWord(map, k + 1), windows2 = WindowsWord(map, k + 2);
    uint8_t *to = out + k * kBlockBytes;
    for (int64_t p = 0; p < run.periods; ++p, to += kRunBlocks * kBlockBytes) {
      CopyBlock<Loads, N, true>(line, windows0 & 0xFFFF, windows0 >> 16, mask0, to);
      CopyBlock<Loads, N, true>(line, windows1 & 0xFFFF, windows1 >> 16, mask1, to + kBlockBytes);
      CopyBlock<Loads, N, true>(line, windows2 & 0xFFFF, windows2 >> 16, mask2, to + 2 * kBlockBytes);
      windows0 += run.step;
      windows1 += run.step;
      windows2 += run.step;
    }
    k += run.periods * kRunBlocks;
  }
  CopyMappedBlock<Loads, N>(line, map, last, map.lowStarts[last], map.highStarts[last],
                            out + map.targetWidth * kRgb8PixelBytes - kBlockBytes);
}

// A block's 32 mask bytes take the offsets of at most twelve pixels, the first's
// subtracted, packed into one vector of bytes: pixels 0 to 7 first, then 3 to 10 (a block
// that starts at channel 0 or 1 ends by pixel 10, so no offset past the row is read) or 4 to
// 11 (at channel 2). For each channel: which byte of that vector, and which channel of its
// pixel, each mask byte is.
struct MaskPlan {
  uint8_t index[3][32] = {}, channel[3][32] = {};
  constexpr MaskPlan() {
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < 32; ++b) {
        const int pixel = (c + b) / 3;
        index[c][b] = static_cast<uint8_t>(pixel < 8 ? pixel : pixel + (c == 2 ? 4 : 5));
        channel[c][b] = static_cast<uint8_t>((c + b) % 3);
      }
  }
};
alignas(32) constexpr MaskPlan kMaskPlan{};

// MaskByte's chunk bits for chunks 0 to 3, looked up by a byte shuffle: the low half's in the
// low lane, the high half's in the high one; the block kernels' masks, then the 64-byte
// windows'.
struct ChunkBitsPlan {
  uint8_t bytes[2][32] = {};
  constexpr ChunkBitsPlan() {
    for (int wide = 0; wide < 2; ++wide)
      for (int half = 0; half < 2; ++half)
        for (int chunk = 0; chunk < 4; ++chunk)
          bytes[wide][16 * half + chunk] = MaskByte(16 * chunk, wide == 1, half == 1);
  }
};
alignas(32) constexpr ChunkBitsPlan kChunkBits{};

} // namespace

InstructionLevel DetectLevel() {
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
}

void CopyStride2Blocks(const uint8_t *line, int64_t columns, uint8_t *out) {
  CopyStrideShuffle<2>(line, columns, out);
}
void CopyStride2Windows(const uint8_t *line, int64_t columns, uint8_t *out) {
  CopyStride2ByWindows(line, columns, out);
}
void CopyStride3Pairs(const uint8_t *line, int64_t columns, uint8_t *out) {
  CopyStridePairs<3>(line, columns, out);
}
void CopyStride3Quads(const uint8_t *line, int64_t columns, uint8_t *out) {
  CopyStrideQuads(line, columns, out);
}
void CopyStride4Pairs(const uint8_t *line, int64_t columns, uint8_t *out) {
  CopyStridePairs<4>(line, columns, out);
}
// Offsets within a block lie less than 256 bytes apart (a block sees at most 80 bytes: the
// four-load chunks' high half), so they fit bytes once the first is subtracted; the sums
// wrap to each byte's view (0 to 63), from which its MaskByte is made.
__attribute__((target("avx2"))) void FillBlockMask(const uint16_t *pixelOffsets, int64_t channel,
                                                   int32_t lowBase, int32_t highBase, bool wide,
                                                   uint8_t *mask) {
  const int32_t first = pixelOffsets[0];
  const __m128i firsts = _mm_set1_epi16(static_cast<int16_t>(first));
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixelOffsets));
  const __m128i tail =
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixelOffsets + (channel == 2 ? 4 : 3)));
  const __m256i packed = _mm256_broadcastsi128_si256(
      _mm_packus_epi16(_mm_sub_epi16(head, firsts), _mm_sub_epi16(tail, firsts)));
  const __m256i bases = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_set1_epi8(static_cast<char>(first - lowBase))),
      _mm_set1_epi8(static_cast<char>(first - highBase)), 1);
  const __m256i pixels = _mm256_shuffle_epi8(
      packed, _mm256_load_si256(reinterpret_cast<const __m256i *>(kMaskPlan.index[channel])));
  const __m256i channels = _mm256_load_si256(reinterpret_cast<const __m256i *>(kMaskPlan.channel[channel]));
  const __m256i views = _mm256_add_epi8(_mm256_add_epi8(pixels, channels), bases);
  const __m256i chunks = _mm256_and_si256(_mm256_srli_epi16(views, 4), _mm256_set1_epi8(3));
  const __m256i chunkBits = _mm256_shuffle_epi8(
      _mm256_load_si256(reinterpret_cast<const __m256i *>(kChunkBits.bytes[wide ? 1 : 0])), chunks);
  _mm256_store_si256(reinterpret_cast<__m256i *>(mask),
                     _mm256_or_si256(_mm256_and_si256(views, _mm256_set1_epi8(0x0F)), chunkBits));
}

void CopyStrideGather(const uint8_t *line, int64_t columns, int64_t stride, uint8_t *out) {
  CopyStrideGatherFours(line, columns, stride, out);
}
void CopyTableGather(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyTableGatherFours(line, map, out);
}
void CopyChunks2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Chunks, 2>(line, map, out);
}
void CopyChunks4(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Chunks, 4>(line, map, out);
}
void CopyWindows2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 2>(line, map, out);
}
void CopyWindows3(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 3>(line, map, out);
}
void CopyWindows4(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 4>(line, map, out);
}

} // namespace mirelda::x86
#endif

// The row kernels that need more than baseline x86-64, each compiled for its instructions
// and run only where ProcessorLevel() says they may, and the block plans of the chunk and
// window kernels. Each kernel's idea is stated where it is defined, below.
#include "row_copy_x86.h"

#if MIRELDA_X86_64
#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "row_copy.h"

namespace mirelda::x86 {
namespace {

// The overlapping tail. Every kernel here writes its row in units of a fixed length (a
// block of 32 bytes, a group of four pixels, a period of 32 pixels), from the row's start.
// Where the row is not a whole number of units, it ends with one more whole unit that
// starts here and ends with the row: that unit writes again, with the same bytes, what the
// unit before it wrote, and reads only the source bytes of its own output, so inside the
// line. No kernel then copies the row's end pixel by pixel, and none writes past it.
constexpr int64_t TailStart(int64_t rowLength, int64_t unitLength) { return rowLength - unitLength; }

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
template <int K, int V, int T = 0> __attribute__((target("ssse3"), always_inline)) inline __m128i
ShuffleOutput(const uint8_t *from, const __m128i (&masks)[3][K + 2]) {
  using Plan = ShufflePlan<K>;
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * (Plan::First(V) + T)));
  const __m128i part = _mm_shuffle_epi8(source, masks[V][T]);
  if constexpr (T + 1 < Plan::Count(V))
    return _mm_or_si128(part, ShuffleOutput<K, V, T + 1>(from, masks));
  else
    return part;
}

template <int K> __attribute__((target("ssse3"), always_inline)) inline void
CopyShuffleBlock(const uint8_t *from, uint8_t *out, const __m128i (&masks)[3][K + 2]) {
  const __m128i first = ShuffleOutput<K, 0>(from, masks);
  const __m128i second = ShuffleOutput<K, 1>(from, masks);
  const __m128i third = ShuffleOutput<K, 2>(from, masks);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), third);
}

// The group kernels, the gathers among them, make four output pixels (12 bytes) at a time
// in the low bytes of a vector. Inside the row a group is stored as 16 bytes, whose last 4
// the next group overwrites; so a 16-byte store may start at output pixel q only while
// q <= columns - 6. The last pixels take exact 12-byte groups, the last one the row's
// overlapping tail (see TailStart): rows of 4 pixels or more need no pixel-by-pixel copy.
inline void StoreSixteen(uint8_t *to, __m128i four) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), four);
}

__attribute__((target("ssse3"), always_inline)) inline void StoreTwelve(uint8_t *out, __m128i four) {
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
// at most), so no word is read past the line, the tail group's included.
template <typename Four, typename Pixel> __attribute__((target("ssse3,sse4.1"), always_inline)) inline void
CopyGatheredRow(int64_t columns, uint8_t *out, Four four, Pixel pixel) {
  if (columns < 4) {
    for (int64_t j = 0; j < columns; ++j, out += kRgb8PixelBytes) CopyPixel(pixel(j), out);
    return;
  }
  const int64_t grouped = StoredGroups(columns) * 4;
  int64_t j = 0;
  // Two groups a turn, so that the second's loads and inserts need not wait for the first.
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
  const int64_t tail = TailStart(columns, 4);
  StoreTwelve(out + kRgb8PixelBytes * tail, GatherFour(four(tail)));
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
template <int K> __attribute__((target("ssse3"), always_inline)) inline __m128i
FourByPairs(const uint8_t *from, __m128i first, __m128i second) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 6 * K));
  return _mm_or_si128(_mm_shuffle_epi8(a, first), _mm_shuffle_epi8(b, second));
}

// Every K-th pixel by FourByPairs, stored as the group kernels are (above); rows under four
// pixels by the portable stride.
template <int K> __attribute__((target("ssse3"))) void CopyStridePairs(const uint8_t *line,
                                                                       const ColumnMap &map, uint8_t *out) {
  const int64_t columns = map.targetWidth;
  if (columns < 4) return portable::Stride(line, map, out);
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
  for (; g < groups; ++g) StoreSixteen(out + 12 * g, FourByPairs<K>(line + 12 * K * g, first, second));
  if (columns - 4 * groups > 4)
    StoreTwelve(out + 12 * groups, FourByPairs<K>(line + 12 * K * groups, first, second));
  const int64_t tail = TailStart(columns, 4);
  StoreTwelve(out + 3 * tail, FourByPairs<K>(line + 3 * K * tail, first, second));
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
__attribute__((target("avx2"), always_inline)) inline __m128i FourByQuad(const uint8_t *from, __m256i mask) {
  const __m256i both = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)), mask);
  return _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
}

// The chunk and window kernels' blocks, as their plan gives them (row_copy_x86.h). A window
// kernel's block takes each of its 16-byte halves from a window that starts at a byte offset
// of the line, the low half's at its low start, the high half's at its high start, and its
// mask says, for every output byte, which byte of its half's window. A chunk kernel's block
// loads 32 bytes at its low start, 16 bytes on, and so on (two or four loads); the low half
// of each load feeds the block's low half, the high half its high half, and the mask says
// which byte of what its half sees, the first load's, then the second's and on, each output
// byte takes.
constexpr int64_t kHalfBytes = kBlockBytes / 2;

// A mask byte names the `view` byte of what its half sees (0 to 63) as its byte within its
// 16-byte chunk, in bits 0 to 3, the only ones a byte shuffle reads besides bit 7 (which
// gives zero), and the chunk's number in bits the shuffle ignores: its low bit in bit 6, its
// high bit in bit 5, so that one byte addition of the mask to itself brings the low bit to
// bit 7, where a blend reads it, and a second the high bit (additions run on more of the
// processor's vector units than shifts). The 64-byte windows (`wide`) keep the high bit,
// which says which of a window's two loads holds the byte, in bit 7 itself, so that each
// load's shuffle zeroes the other's bytes; and their high half's low bit is flipped, as
// their kernel takes that half's chunks the other way round.
constexpr uint8_t kChunkLowBit = 0x40, kChunkHighBit = 0x20, kWideChunkHighBit = 0x80;
constexpr uint8_t MaskByte(int64_t view, bool wide = false, bool highHalf = false) {
  const int64_t chunk = view / 16;
  const bool low = (chunk & 1) != (wide && highHalf), high = (chunk & 2) != 0;
  return static_cast<uint8_t>(view % 16 | (low ? kChunkLowBit : 0) |
                              (high ? (wide ? kWideChunkHighBit : kChunkHighBit) : 0));
}

// A block's starts as one word: the low start in the low 16 bits, the high one above, so
// that a periodic run's step moves both by one 32-bit addition.
inline uint32_t StartsWord(const BlockPlan &plan, int64_t k) {
  return plan.lowStarts[k] | static_cast<uint32_t>(plan.highStarts[k]) << 16;
}

// Chunk T of both halves' windows: the low half's in the low lane, the high half's in the
// high one. Pairs of chunks come from two 32-byte loads and two lane swaps, a last odd one
// from two 16-byte loads and an insert, or, where the block's mask is held in a register
// (`Held`), from a 16-byte and a 32-byte load and a dword blend: there the blocks are bound
// by the shuffle units, which the insert takes and the blend does not; elsewhere by the
// loads, and the longer load crosses more cache lines.
template <int N, int T, bool Held> __attribute__((target("avx2"), always_inline)) inline __m256i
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
template <int N> __attribute__((target("avx2"), always_inline)) inline __m256i
PickChunks(const __m256i (&chunks)[N], __m256i mask) {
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

template <int N, bool Held = false> __attribute__((target("avx2"), always_inline)) inline __m256i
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
// even or its odd chunks. Then one lane swap puts the low half's odd picks beside the high
// half's even ones, a dword blend keeps the low half's even picks beside the high half's odd
// ones, and the chunks' low bit picks between the two: the high half's comes flipped in the
// map, since its even picks sit where the low half's odd ones do. One lane swap a block, in
// place of one for every pair of chunks.
struct WideWindowMask {
  __m256i lowHalfTwice, highHalfTwice;
};

// The halves come by broadcast loads, which take no shuffle unit; the block's mask, which
// picks at the end, is made from them rather than loaded a third time.
__attribute__((target("avx2"), always_inline)) inline WideWindowMask
LoadWideWindowMask(const uint8_t *bytes) {
  const __m128i *halves = reinterpret_cast<const __m128i *>(bytes);
  return {_mm256_broadcastsi128_si256(_mm_load_si128(halves)),
          _mm256_broadcastsi128_si256(_mm_load_si128(halves + 1))};
}

__attribute__((target("avx2"), always_inline)) inline __m256i PickWindowHalf(const uint8_t *window,
                                                                             __m256i halfTwice) {
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(window + 32));
  const __m256i secondsOwn =
      _mm256_xor_si256(halfTwice, _mm256_set1_epi8(static_cast<char>(kWideChunkHighBit)));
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

// Stride 2's pattern of 32-byte windows: a half block's 16 output bytes take source bytes
// at most 30 apart, so each half fits the window that starts at its first source byte, and
// the pattern repeats every 32 pixels (three blocks, 192 source bytes). Three fixed masks
// and windows serve every period: no column map.
struct Stride2WindowPlan {
  static constexpr int kPeriodPixels = 32, kPeriodSourceBytes = 2 * kPeriodPixels * kRgb8PixelBytes;
  static constexpr int Source(int b) { return ShufflePlan<2>::Source(b); }
  // Output byte i of block k's half `half`: its place in that half's window.
  static constexpr int View(int k, int half, int i) {
    const int first = static_cast<int>(kBlockBytes) * k + 16 * half;
    return Source(first + i) - Source(first);
  }
  uint8_t masks[kRunBlocks][kBlockBytes] = {};
  uint8_t starts[kRunBlocks][2] = {};
  constexpr Stride2WindowPlan() {
    for (int k = 0; k < kRunBlocks; ++k)
      for (int half = 0; half < 2; ++half) {
        starts[k][half] = static_cast<uint8_t>(Source(static_cast<int>(kBlockBytes) * k + 16 * half));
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

// A chunk block of N loads 16 bytes apart, each load's low lane seeing the low half's bytes
// and its high lane the high half's, so no lane swaps: four loads where 48-byte windows take
// four loads and three lane swaps.
template <int N>
__attribute__((target("avx2"), always_inline)) inline __m256i ChunkBlock(const uint8_t *from, __m256i mask) {
  __m256i chunks[N];
  for (int t = 0; t < N; ++t)
    chunks[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 16 * t));
  return PickChunks(chunks, mask);
}

// What a block loads: chunks 16 bytes apart from one start, or a window for each half.
enum class BlockLoads { Chunks, Windows };

// A block's mask as its kernel takes it, loaded once a block or once a run: its 32 bytes,
// and for the 64-byte windows each half's bytes in both lanes as well.
struct PlainMask {
  __m256i mask;
};
template <BlockLoads Loads, int N> using BlockMask =
    std::conditional_t<Loads == BlockLoads::Windows && N == 4, WideWindowMask, PlainMask>;

template <BlockLoads Loads, int N> __attribute__((target("avx2"), always_inline)) inline BlockMask<Loads, N>
LoadBlockMask(const uint8_t *bytes) {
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

template <BlockLoads Loads, int N> __attribute__((target("avx2"), always_inline)) inline void
CopyMappedBlock(const uint8_t *line, const BlockPlan &plan, int64_t k, uint32_t lowStart, uint32_t highStart,
                uint8_t *to) {
  CopyBlock<Loads, N>(line, lowStart, highStart, LoadBlockMask<Loads, N>(plan.masks[k]), to);
}

// The rows of the chunk and window kernels: reads the plan's starts and masks and, from the
// line, only what each block's loads cover; writes the row's blocks in order, the last as
// its overlapping tail. The blocks of a periodic run go with its three masks held in
// registers and their starts stepped, the others each with its mask and starts from the
// plan, four blocks a turn, their starts in one 64-bit load (two for the windows).
template <BlockLoads Loads, int N>
__attribute__((target("avx2"))) void CopyBlocks(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const BlockPlan &plan = map.blocks;
  constexpr bool kHighStarts = Loads == BlockLoads::Windows;
  const auto fourStarts = [](const uint16_t *starts) {
    uint64_t four;
    std::memcpy(&four, starts, sizeof(four));
    return four;
  };
  const auto start = [](uint64_t four, int i) { return static_cast<uint32_t>(four >> (16 * i)) & 0xFFFF; };
  const int64_t last = plan.count - 1;
  int64_t k = 0;
  for (int64_t r = 0;; ++r) {
    const int64_t alone = r < plan.runCount ? plan.runs[r].firstBlock : last;
    for (; k + 4 <= alone; k += 4) {
      const uint64_t lows = fourStarts(plan.lowStarts + k),
                     highs = kHighStarts ? fourStarts(plan.highStarts + k) : 0;
      for (int i = 0; i < 4; ++i)
        CopyMappedBlock<Loads, N>(line, plan, k + i, start(lows, i), start(highs, i),
                                  out + (k + i) * kBlockBytes);
    }
    for (; k < alone; ++k)
      CopyMappedBlock<Loads, N>(line, plan, k, plan.lowStarts[k], plan.highStarts[k], out + k * kBlockBytes);
    if (r == plan.runCount) break;
    const PeriodicRun &run = plan.runs[r];
    const BlockMask<Loads, N> mask0 = LoadBlockMask<Loads, N>(plan.masks[k]);
    const BlockMask<Loads, N> mask1 = LoadBlockMask<Loads, N>(plan.masks[k + 1]);
    const BlockMask<Loads, N> mask2 = LoadBlockMask<Loads, N>(plan.masks[k + 2]);
    uint32_t starts0 = StartsWord(plan, k), starts1 = StartsWord(plan, k + 1),
             starts2 = StartsWord(plan, k + 2);
    uint8_t *to = out + k * kBlockBytes;
    for (int64_t p = 0; p < run.periods; ++p, to += kRunBlocks * kBlockBytes) {
      CopyBlock<Loads, N, true>(line, starts0 & 0xFFFF, starts0 >> 16, mask0, to);
      CopyBlock<Loads, N, true>(line, starts1 & 0xFFFF, starts1 >> 16, mask1, to + kBlockBytes);
      CopyBlock<Loads, N, true>(line, starts2 & 0xFFFF, starts2 >> 16, mask2, to + 2 * kBlockBytes);
      starts0 += run.step;
      starts1 += run.step;
      starts2 += run.step;
    }
    k += run.periods * kRunBlocks;
  }
  CopyMappedBlock<Loads, N>(line, plan, last, plan.lowStarts[last], plan.highStarts[last],
                            out + TailStart(map.targetWidth * kRgb8PixelBytes, kBlockBytes));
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

// One block's mask: byte b is MaskByte(v, `wide`, b >= 16) for v the source byte of the
// block's byte b less `lowBase` (b < 16) or `highBase`. `pixelOffsets` points at the offset
// of the block's first pixel, which the block starts at channel `channel` of; only the
// offsets of the pixels the block takes are read. Offsets within a block lie less than 256
// bytes apart (a block sees at most 80 bytes: the four-load chunks' high half), so they fit
// bytes once the first is subtracted; the sums wrap to each byte's view (0 to 63), from
// which its MaskByte is made.
__attribute__((target("avx2"))) void FillBlockMask(const uint16_t *pixelOffsets, int64_t channel,
                                                   int32_t lowBase, int32_t highBase, bool wide,
                                                   uint8_t *mask) {
  const int32_t first = pixelOffsets[0];
  const __m128i firsts = _mm_set1_epi16(static_cast<int16_t>(first));
  const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixelOffsets));
  const __m128i tail =
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixelOffsets + (channel == 2 ? 4 : 3)));
  const __m256i packed =
      _mm256_broadcastsi128_si256(_mm_packus_epi16(_mm_sub_epi16(head, firsts), _mm_sub_epi16(tail, firsts)));
  const __m256i bases =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi8(static_cast<char>(first - lowBase))),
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

inline int64_t SourceByte(const ColumnMap &map, int64_t b) {
  return map.offsets[b / kRgb8PixelBytes] + b % kRgb8PixelBytes;
}

// The runs of blocks, the last block left out (it is the row's tail, off the others'
// grid), that repeat the three blocks they start with: each block's mask equal to the one
// three blocks before, and its starts moved on by the same step in all three.
void FindPeriodicRuns(BlockPlan &plan) {
  plan.runCount = 0;
  const int64_t end = plan.count - 1;
  const auto repeats = [&plan](int64_t k, uint32_t step) {
    return StartsWord(plan, k) == StartsWord(plan, k - kRunBlocks) + step &&
           std::memcmp(plan.masks[k], plan.masks[k - kRunBlocks], kBlockBytes) == 0;
  };
  for (int64_t first = 0; first + kMinRunPeriods * kRunBlocks <= end;) {
    const uint32_t step = StartsWord(plan, first + kRunBlocks) - StartsWord(plan, first);
    // The kernel moves a block's starts word on by the same 32-bit addition, so a block
    // whose word and mask pass this check gets exactly its own.
    int64_t k = first + kRunBlocks;
    while (k < end && repeats(k, step)) ++k;
    const int64_t periods = (k - first) / kRunBlocks;
    if (periods < kMinRunPeriods) {
      ++first;
      continue;
    }
    plan.runs[plan.runCount++] = {static_cast<uint16_t>(first), static_cast<uint16_t>(periods), step};
    first += periods * kRunBlocks;
  }
}

// The blocks of the chunk and window kernels: every 32 bytes of the row, the last its tail.
// `starts` gets a block's number and its first byte, sets where its loads start, and says
// false where the block's bytes do not fit the kernel; `base` then gives, for byte b of
// block k, the line byte its mask byte counts from, and `wide` says the masks are the
// 64-byte windows' (see MaskByte). False too where the row is shorter than a block or the
// line than `lineBytes`.
template <typename Starts, typename Base> bool FillBlocks(int64_t width, int64_t lineBytes, ColumnMap &map,
                                                          Starts starts, Base base, bool wide = false) {
  const int64_t rowBytes = map.targetWidth * kRgb8PixelBytes;
  if (rowBytes < kBlockBytes || width * kRgb8PixelBytes < lineBytes) return false;
  const int64_t blocks = (rowBytes + kBlockBytes - 1) / kBlockBytes;
  const uint16_t *offsets = map.offsets;
  BlockPlan &plan = map.blocks;
  for (int64_t k = 0; k < blocks; ++k) {
    const int64_t at = k + 1 < blocks ? k * kBlockBytes : TailStart(rowBytes, kBlockBytes);
    if (!starts(k, at)) return false;
    FillBlockMask(offsets + at / kRgb8PixelBytes, at % kRgb8PixelBytes, static_cast<int32_t>(base(k, 0)),
                  static_cast<int32_t>(base(k, kHalfBytes)), wide, plan.masks[k]);
  }
  plan.count = blocks;
  FindPeriodicRuns(plan);
  return true;
}

// The highest start from `lowest` to `highest` whose loads cross the fewest cache lines: a
// load that crosses one takes about as long as another load. A chunk block's 32-byte loads
// lie 16 bytes apart, so as its start moves down a load stops crossing only at a 16-byte
// mark: four loads cross once from any mark and twice between marks; two loads cross none
// from the marks 0 and 16 bytes into a line, one from 17 to 32 and from 48 on, and two from
// 33 to 47. Worked out here rather than searched for, since the map is built for every
// capture and a search would branch on every block.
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

} // namespace

// Window kernel with windows of `chunks` 16-byte chunks: each half's window starts at its
// first byte's source byte, or earlier where it would pass the line's end.
bool PlanWindows(int64_t width, int64_t chunks, ColumnMap &map) {
  const int64_t lineBytes = width * kRgb8PixelBytes, windowBytes = kHalfBytes * chunks;
  BlockPlan &plan = map.blocks;
  const auto starts = [&](int64_t k, int64_t at) {
    for (int64_t half = 0; half < 2; ++half) {
      const int64_t first = at + half * kHalfBytes, wanted = SourceByte(map, first);
      const int64_t start = wanted < lineBytes - windowBytes ? wanted : lineBytes - windowBytes;
      if (SourceByte(map, first + kHalfBytes - 1) - start >= windowBytes) return false;
      (half == 0 ? plan.lowStarts[k] : plan.highStarts[k]) = static_cast<uint16_t>(start);
    }
    return true;
  };
  const auto base = [&plan](int64_t k, int64_t b) {
    return b < kHalfBytes ? plan.lowStarts[k] : plan.highStarts[k];
  };
  return FillBlocks(width, windowBytes, map, starts, base, chunks == 4);
}

// Chunk kernel of `loads` loads: a block's loads start at or before its first byte's source
// byte, no further back than its halves allow, and where the last would pass the line's end
// earlier still, so the low half sees the 16 * `loads` bytes from there and the high half
// those from 16 bytes on. Where the ratio's blocks repeat every three, each start is the
// first byte's source byte, so that the starts step evenly and the runs hold their masks.
bool PlanChunks(int64_t width, int64_t loads, int64_t lineCacheOffset, ColumnMap &map) {
  const int64_t lineBytes = width * kRgb8PixelBytes, seenBytes = loads * kHalfBytes;
  const int64_t loadsEnd = (loads - 1) * kHalfBytes + kBlockBytes; // past the first load's start
  constexpr int64_t kRunPixels = kRunBlocks * kBlockBytes / kRgb8PixelBytes;
  const bool repeats = kRunPixels * width % map.targetWidth == 0;
  BlockPlan &plan = map.blocks;
  const auto starts = [&](int64_t k, int64_t at) {
    // Source bytes increase: each half's first and last tell where its loads may start.
    const int64_t lowFirst = SourceByte(map, at), lowLast = SourceByte(map, at + kHalfBytes - 1);
    const int64_t highFirst = SourceByte(map, at + kHalfBytes),
                  highLast = SourceByte(map, at + kBlockBytes - 1);
    const int64_t highest = lowFirst < lineBytes - loadsEnd ? lowFirst : lineBytes - loadsEnd;
    const int64_t lowest =
        std::max({int64_t{0}, lowLast - seenBytes + 1, highLast - kHalfBytes - seenBytes + 1});
    const int64_t start = repeats ? highest : FewestCrossingsStart(lowest, highest, loads, lineCacheOffset);
    plan.lowStarts[k] = static_cast<uint16_t>(start);
    plan.highStarts[k] = 0;
    return lowLast - start < seenBytes && highFirst - start >= kHalfBytes &&
           highLast - start - kHalfBytes < seenBytes;
  };
  const auto base = [&plan](int64_t k, int64_t b) {
    return plan.lowStarts[k] + (b < kHalfBytes ? 0 : kHalfBytes);
  };
  return FillBlocks(width, loadsEnd, map, starts, base);
}

InstructionLevel DetectLevel() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0)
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

// The kernels, in the table's order. Each writes the map's targetWidth pixels at `out`.

// Every other pixel, by blocks of 16 output pixels: each block reads its 96 source bytes by
// 16-byte loads and writes 48 bytes, each output vector the OR of the shuffles of the loads
// its bytes lie in (ShufflePlan); the tail block overlaps, rows under 16 pixels go by the
// portable stride.
__attribute__((target("ssse3"))) void Stride2_SSSE3(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  constexpr int K = 2;
  using Plan = ShufflePlan<K>;
  const int64_t columns = map.targetWidth;
  if (columns < 16) return portable::Stride(line, map, out);
  __m128i masks[3][K + 2];
  for (int v = 0; v < 3; ++v)
    for (int t = 0; t < K + 2; ++t)
      masks[v][t] = _mm_load_si128(reinterpret_cast<const __m128i *>(Plan::kMasks.bytes[v][t]));

  const int64_t blocks = columns / 16;
  for (int64_t b = 0; b < blocks; ++b) CopyShuffleBlock<K>(line + b * 48 * K, out + b * 48, masks);
  if (columns % 16 != 0) {
    const int64_t tail = TailStart(columns, 16);
    CopyShuffleBlock<K>(line + tail * 3 * K, out + tail * 3, masks);
  }
}

// Every third and every fourth pixel: each group of four from two 16-byte loads, two pixels
// a load (FourByPairs), writing 12 bytes a group.
void Stride3_SSSE3(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyStridePairs<3>(line, map, out);
}
void Stride4_SSSE3(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyStridePairs<4>(line, map, out);
}

// Every stride-th pixel (any stride of 2 or more; the builder gives it 5 and up), its four
// words of a group gathered into one register (GatherFour): reads one 4-byte word a kept
// pixel, writes 12 bytes a group. A stride of 2 or more never reads a word off the line's
// last pixel.
__attribute__((target("ssse3,sse4.1"))) void StrideGather_SSE41(const uint8_t *line, const ColumnMap &map,
                                                                uint8_t *out) {
  const int64_t step = map.stride * kRgb8PixelBytes;
  const auto four = [line, step](int64_t j) {
    const uint8_t *from = line + j * step;
    return FourPixels{{from, from + step, from + 2 * step, from + 3 * step}};
  };
  CopyGatheredRow(map.targetWidth, out, four, [line, step](int64_t j) { return line + j * step; });
}

// Any ratio: the pixels at the map's offsets, gathered as the stride gather's (GatherFour):
// reads four offsets a group in one 64-bit load and one 4-byte word a kept pixel, writes 12
// bytes a group. The offsets are taken apart as two 32-bit halves: a 32-bit shift leaves no
// bits to clear above the offset, one operation fewer per offset.
__attribute__((target("ssse3,sse4.1"))) void TableGather_SSE41(const uint8_t *line, const ColumnMap &map,
                                                               uint8_t *out) {
  const uint16_t *offsets = map.offsets;
  const auto four = [line, offsets](int64_t j) {
    uint64_t word;
    std::memcpy(&word, offsets + j, sizeof(word));
    const uint32_t low = static_cast<uint32_t>(word), high = static_cast<uint32_t>(word >> 32);
    return FourPixels{
        {line + (low & 0xFFFF), line + (low >> 16), line + (high & 0xFFFF), line + (high >> 16)}};
  };
  CopyGatheredRow(map.targetWidth, out, four, [line, offsets](int64_t j) { return line + offsets[j]; });
}

// Every other pixel by 32-byte windows in stride 2's fixed pattern (Stride2WindowPlan): each
// period of 32 output pixels reads its 192 source bytes as six 32-byte loads and writes 96
// bytes as three blocks, the masks held in registers for the whole row. Fixed shuffles of
// the 32-byte loads that cover each output vector would take nine loads and nine shuffles
// a period. The tail period overlaps; rows under a period go by Stride2_SSSE3.
__attribute__((target("avx2"))) void Stride2Windows_AVX2(const uint8_t *line, const ColumnMap &map,
                                                         uint8_t *out) {
  constexpr int64_t kPeriod = Stride2WindowPlan::kPeriodPixels;
  constexpr int64_t kSourceStep = Stride2WindowPlan::kPeriodSourceBytes, kOutStep = kRgb8PixelBytes * kPeriod;
  const int64_t columns = map.targetWidth;
  if (columns < kPeriod) return Stride2_SSSE3(line, map, out);
  __m256i masks[kRunBlocks];
  for (int k = 0; k < kRunBlocks; ++k)
    masks[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(kStride2Windows.masks[k]));
  const int64_t periods = columns / kPeriod;
  for (int64_t p = 0; p < periods; ++p) CopyStride2Period(line + kSourceStep * p, masks, out + kOutStep * p);
  if (columns % kPeriod != 0) {
    const int64_t first = TailStart(columns, kPeriod);
    CopyStride2Period(line + 2 * kRgb8PixelBytes * first, masks, out + kRgb8PixelBytes * first);
  }
}

// Every third pixel, four a group from one 32-byte load (FourByQuad), writing 12 bytes a
// group; rows under four pixels by the portable stride.
__attribute__((target("avx2"))) void Stride3_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  const int64_t columns = map.targetWidth;
  if (columns < 4) return portable::Stride(line, map, out);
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
  if (columns - 4 * groups > 4) StoreTwelve(out + 12 * groups, FourByQuad(line + 36 * groups, mask));
  const int64_t tail = TailStart(columns, 4);
  StoreTwelve(out + 3 * tail, FourByQuad(line + 9 * tail, mask));
}

// The lowest ratios, where a half's source bytes fit 32: each block of 32 output bytes from
// two 32-byte loads 16 bytes apart (ChunkBlock), so each half sees 32 source bytes in its
// own lane; writes 32 bytes a block.
void Chunks2_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Chunks, 2>(line, map, out);
}

// Ratios from 2, where a half's bytes span more than 32: the same from four loads 16 bytes
// apart, each half seeing 64 source bytes; writes 32 bytes a block.
void Chunks4_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Chunks, 4>(line, map, out);
}

// Ratios below 2, 3 and 5, as far as the blocks fit: each 16 output bytes from a window of
// 32, 48 or 64 source bytes at its own start, the two halves' windows brought into the
// block's lanes (WindowChunk, or ShuffleWideWindows for 64); reads two windows and writes 32
// bytes a block.
void Windows32_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 2>(line, map, out);
}
void Windows48_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 3>(line, map, out);
}
void Windows64_AVX2(const uint8_t *line, const ColumnMap &map, uint8_t *out) {
  CopyBlocks<BlockLoads::Windows, 4>(line, map, out);
}

} // namespace mirelda::x86
#endif

// The row reader's conversion of the host's 32-bit pixels to RGB8: the host's own cost in
// every row a capture reads from a picture the host keeps, which a capture of a picture
// already in RGB8 does not pay. Each 4 pixels' 16 bytes become 12, red first, the alpha
// bytes dropped: by one byte shuffle a vector where the processor has one (SSSE3, AVX2;
// chosen once, at the first conversion), byte by byte elsewhere. Measured on a 1920x1080
// scene captured at 1280 (bench/capture_bench.cpp, the scene row), beside the capture of
// the same size in RGB8: AVX2 1.06 times its time, SSSE3 1.27, the byte loop 5.4 (and
// whole words, two stores for four pixels, 7.0).
#include "viewport_image.h"

#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
#define MIRELDA_NATIVE_RGB8_X86 1
#include <immintrin.h>
#endif

namespace mirelda::host {
namespace {

void ConvertBytes(const NativePixel *in, int64_t count, uint8_t *out) {
  for (int64_t i = 0; i < count; ++i) {
    *out++ = static_cast<uint8_t>(in[i] >> 16);
    *out++ = static_cast<uint8_t>(in[i] >> 8);
    *out++ = static_cast<uint8_t>(in[i]);
  }
}

#if MIRELDA_NATIVE_RGB8_X86

// Each 16-byte store writes 4 bytes past its pixels' 12, which the next store writes over:
// a store may go while 6 pixels or more remain.
__attribute__((target("ssse3"))) void ConvertSsse3(const NativePixel *in, int64_t count, uint8_t *out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int64_t i = 0;
  for (; count - i >= 6; i += 4, out += 12) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(four, order));
  }
  ConvertBytes(in + i, count - i, out);
}

// Eight pixels a step: each half's 12 bytes shuffled in place, then moved together. The
// 32-byte store writes 8 bytes past its pixels' 24: it may go while 11 pixels or more remain.
__attribute__((target("avx2"))) void ConvertAvx2(const NativePixel *in, int64_t count, uint8_t *out) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int64_t i = 0;
  for (; count - i >= 11; i += 8, out += 24) {
    const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(eight, order), together);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), rgb);
  }
  ConvertSsse3(in + i, count - i, out);
}

using Converter = void (*)(const NativePixel *, int64_t, uint8_t *);

Converter ChooseConverter() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return &ConvertAvx2;
  if (__builtin_cpu_supports("ssse3")) return &ConvertSsse3;
  return &ConvertBytes;
}

#endif

} // namespace

void NativeToRgb8(const NativePixel *pixels, int64_t count, uint8_t *out) {
#if MIRELDA_NATIVE_RGB8_X86
  static const Converter convert = ChooseConverter();
  convert(pixels, count, out);
#else
  ConvertBytes(pixels, count, out);
#endif
}

} // namespace mirelda::host

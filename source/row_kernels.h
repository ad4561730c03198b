// Inside the fill only: the row kernels, each named once in one table, and what every
// kernel works in (the pixel, the widest row and line, the instruction levels). The column
// map's builder (row_copy.cpp) picks one kernel per capture; docs/row-kernels.md gives each
// one's band of ratios and why.
#pragma once

#include <cstdint>
#include <cstring>

#include "mirelda_viewport.h"

// The x86 kernels need GCC's or Clang's <cpuid.h> and target attributes; any other
// compiler builds the portable kernels alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELDA_X86_64 1
#else
#define MIRELDA_X86_64 0
#endif

namespace mirelda {

constexpr int64_t kRgb8PixelBytes = 3;
// The output never has more columns than the largest maxSize.
constexpr int64_t kMaxOutputColumns = MIRELDA_CAPTURE_MAX_SIZE_MAX;
// The widest line a column map can describe: its pixels' byte offsets fit 16 bits, which
// halves the loads of the table kernels against 32-bit offsets.
constexpr int64_t kMaxLineColumns = 0x10000 / kRgb8PixelBytes;

// What the kernels may use beyond baseline x86-64: SSSE3 with SSE4.1, then AVX2.
enum class InstructionLevel : uint8_t { Baseline, Sse41, Avx2 };

// X(name, family, level) for every kernel that copies a row: its name gives the operation
// and the instructions it needs; `family` is the namespace, and so the file, of its code
// (portable: row_copy.cpp, x86: row_copy_x86.cpp); `level` the least InstructionLevel that
// runs it. All give the same bytes. A new kernel is one row here and its function.
#define MIRELDA_ROW_KERNELS(X)      \
  X(Straight, portable, Baseline)   \
  X(Stride, portable, Baseline)     \
  X(Table, portable, Baseline)      \
  X(Stride2_SSSE3, x86, Sse41)      \
  X(Stride3_SSSE3, x86, Sse41)      \
  X(Stride4_SSSE3, x86, Sse41)      \
  X(StrideGather_SSE41, x86, Sse41) \
  X(TableGather_SSE41, x86, Sse41)  \
  X(Stride2Windows_AVX2, x86, Avx2) \
  X(Stride3_AVX2, x86, Avx2)        \
  X(Chunks2_AVX2, x86, Avx2)        \
  X(Chunks4_AVX2, x86, Avx2)        \
  X(Windows32_AVX2, x86, Avx2)      \
  X(Windows48_AVX2, x86, Avx2)      \
  X(Windows64_AVX2, x86, Avx2)

enum class RowKernel : uint8_t {
#define MIRELDA_ROW_KERNEL_ENUMERATOR(name, family, level) name,
  MIRELDA_ROW_KERNELS(MIRELDA_ROW_KERNEL_ENUMERATOR)
#undef MIRELDA_ROW_KERNEL_ENUMERATOR
};

inline constexpr int kRowKernelCount = 0
#define MIRELDA_ROW_KERNEL_COUNT(name, family, level) +1
    MIRELDA_ROW_KERNELS(MIRELDA_ROW_KERNEL_COUNT)
#undef MIRELDA_ROW_KERNEL_COUNT
    ;

// For test messages.
inline const char *KernelName(RowKernel kernel) {
  static const char *const names[] = {
#define MIRELDA_ROW_KERNEL_NAME(name, family, level) #name,
      MIRELDA_ROW_KERNELS(MIRELDA_ROW_KERNEL_NAME)
#undef MIRELDA_ROW_KERNEL_NAME
  };
  const auto index = static_cast<int>(kernel);
  return index < kRowKernelCount ? names[index] : "?";
}

constexpr InstructionLevel KernelLevel(RowKernel kernel) {
  constexpr InstructionLevel levels[] = {
#define MIRELDA_ROW_KERNEL_LEVEL(name, family, level) InstructionLevel::level,
      MIRELDA_ROW_KERNELS(MIRELDA_ROW_KERNEL_LEVEL)
#undef MIRELDA_ROW_KERNEL_LEVEL
  };
  return levels[static_cast<int>(kernel)];
}

struct ColumnMap;

// Every kernel: writes exactly 3 * map.targetWidth bytes at `out`, reading only the first
// 3 * width bytes of `line` (the width the map was built for), and nothing outside either
// range, so a row never spills into the next. Called on the fill's thread alone; keeps
// nothing between rows.
using RowKernelFunction = void (*)(const uint8_t *line, const ColumnMap &map, uint8_t *out);

#define MIRELDA_DECLARE_ROW_KERNEL(name, family, level)               \
  namespace family {                                                  \
  void name(const uint8_t *line, const ColumnMap &map, uint8_t *out); \
  }
MIRELDA_ROW_KERNELS(MIRELDA_DECLARE_ROW_KERNEL)
#undef MIRELDA_DECLARE_ROW_KERNEL

// What the portable and the x86 kernels share.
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

} // namespace mirelda

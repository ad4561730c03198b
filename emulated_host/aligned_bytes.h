// Bytes that start on a cache line.
//
// What a copy costs on some processors depends on where its source and destination start
// relative to each other: a copy whose destination lies 16 bytes past a line-aligned
// source position measured nearly twice as slow as one a line apart. The heap hands out
// 16-byte boundaries, so a buffer's cost would change from one allocation to the next.
// The emulated host keeps its pictures and hands out memory on line boundaries, as hosts
// do for framebuffers, and the benchmark does the same for its own buffers, so that what
// they measure is the code, not where the heap happened to put a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace mirelda::host {

constexpr std::size_t kCacheLineBytes = 64;

// Null when there is no memory. Freed with FreeCacheLineAligned only.
inline void *AllocateCacheLineAligned(std::size_t bytes) {
  return ::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{kCacheLineBytes}, std::nothrow);
}

inline void FreeCacheLineAligned(void *memory) {
  ::operator delete (memory, std::align_val_t{kCacheLineBytes});
}

// A fixed-size zeroed byte array on a cache line.
class AlignedBytes {
public:
  explicit AlignedBytes(std::size_t size)
      : bytes_(static_cast<uint8_t *>(AllocateCacheLineAligned(size))), size_(size) {
    if (!bytes_) throw std::bad_alloc();
    std::memset(bytes_.get(), 0, size);
  }
  AlignedBytes(const uint8_t *from, std::size_t size) : AlignedBytes(size) {
    if (size > 0) std::memcpy(bytes_.get(), from, size);
  }

  uint8_t *data() { return bytes_.get(); }
  const uint8_t *data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

private:
  struct Free {
    void operator()(uint8_t *memory) const { FreeCacheLineAligned(memory); }
  };
  std::unique_ptr<uint8_t[], Free> bytes_;
  std::size_t size_ = 0;
};

} // namespace mirelda::host

// A caller's buffer that ends right at an inaccessible page, so that a write one byte past
// its end faults at once instead of going unnoticed; and pages a module may read but not
// write, for what the host hands it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mirelda::host {

class GuardedBuffer {
public:
  // `size` usable bytes, every one set to `fill`. A size of 0 still gives a valid pointer,
  // right at the guard.
  GuardedBuffer(size_t size, uint8_t fill);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *Data() const { return data_; }
  size_t Size() const { return size_; }
  // False when the platform refused the mapping.
  bool Valid() const { return data_ != nullptr; }

private:
  void *mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

// Zeroed pages of at least `size` bytes that are read-only while sealed: the host's own
// structures, which it hands a module and may share with others, so that a module's write
// into them faults at once. Where the platform refuses the mapping they are plain memory,
// never sealed. Made unsealed.
class SealedPages {
public:
  explicit SealedPages(size_t size);
  ~SealedPages();
  SealedPages(const SealedPages &) = delete;
  SealedPages &operator=(const SealedPages &) = delete;

  void *Data() const { return data_; }
  size_t Size() const { return size_; }
  void Seal() { Protect(true); }
  void Unseal() { Protect(false); }

private:
  void Protect(bool readOnly);

  void *data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

} // namespace mirelda::host

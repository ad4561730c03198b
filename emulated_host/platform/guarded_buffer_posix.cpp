/*
 * Backs both buffer classes with anonymous mmap pages, so that a stray write faults at once.
 * GuardedBuffer ends its bytes against a final PROT_NONE page, while SealedPages switches whole
 * pages between read-only and writable.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "guarded_buffer.h"

namespace mirelda::host {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // With 4096-byte pages, a size of 5000 takes 2 data pages plus the guard, and the data starts
  // 3192 bytes into the mapping.
  const size_t dataPages = (size + page - 1) / page;
  mappingSize_ = (dataPages + 1) * page;
  void *mapping = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  uint8_t *guard = static_cast<uint8_t *>(mapping) + dataPages * page;
  // mapping_ is already set, so a failure here leaves Valid() false and the destructor still
  // unmaps.
  if (mprotect(guard, page, PROT_NONE) != 0) return;
  data_ = guard - size;
  std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
  if (mapping_ != nullptr) munmap(mapping_, mappingSize_);
}

SealedPages::SealedPages(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_ = (size + page - 1) / page * page;
  void *mapping = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  mapped_ = mapping != MAP_FAILED;
  data_ = mapped_ ? mapping : std::calloc(1, size_);
}

SealedPages::~SealedPages() {
  if (mapped_)
    munmap(data_, size_);
  else
    std::free(data_);
}

void SealedPages::Protect(bool readOnly) {
  if (mapped_) mprotect(data_, size_, readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
}

} // namespace mirelda::host

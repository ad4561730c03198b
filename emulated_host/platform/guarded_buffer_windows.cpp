/*
 * Gives both buffer classes their pages through VirtualAlloc and uses VirtualProtect to make stray
 * writes fault. GuardedBuffer ends its bytes against a PAGE_NOACCESS page; SealedPages flips its
 * pages between read-only and writable, or uses calloc when the allocation fails.
 */
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "guarded_buffer.h"

namespace mirelda::host {

GuardedBuffer::GuardedBuffer(size_t size, uint8_t fill) : size_(size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  const size_t dataPages = (size + page - 1) / page;
  mappingSize_ = (dataPages + 1) * page;
  void *mapping = VirtualAlloc(nullptr, mappingSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (mapping == nullptr) return;
  mapping_ = mapping;
  uint8_t *guard = static_cast<uint8_t *>(mapping) + dataPages * page;
  DWORD previous = 0;
  if (!VirtualProtect(guard, page, PAGE_NOACCESS, &previous)) return;
  // The end is what meets the guard, so data_ is page-aligned only when size is a multiple of the
  // page; a size of 0 puts it on the guard itself.
  data_ = guard - size;
  std::memset(data_, fill, size);
}

GuardedBuffer::~GuardedBuffer() {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  if (mapping_ != nullptr) VirtualFree(mapping_, 0, MEM_RELEASE);
}

SealedPages::SealedPages(size_t size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  size_ = (size + page - 1) / page * page;
  void *mapping = VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  mapped_ = mapping != nullptr;
  data_ = mapped_ ? mapping : std::calloc(1, size_);
}

SealedPages::~SealedPages() {
  if (mapped_)
    VirtualFree(data_, 0, MEM_RELEASE);
  else
    std::free(data_);
}

void SealedPages::Protect(bool readOnly) {
  DWORD previous = 0;
  if (mapped_) VirtualProtect(data_, size_, readOnly ? PAGE_READONLY : PAGE_READWRITE, &previous);
}

} // namespace mirelda::host

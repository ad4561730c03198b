// Bytes from an open file or from memory, one at a time with one of lookahead, so that a
// header can be read without reading what follows it. The readers of both formats take
// their bytes from it, so that a file and a picture held in memory are read alike.
//
// It owns neither the file nor the memory, which must outlive it; one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mirelda::tool {

class ByteSource {
public:
  explicit ByteSource(std::FILE *file) : file_(file) {}
  explicit ByteSource(const std::vector<uint8_t> &memory) : memory_(&memory) {}

  // The next byte, or -1 at the end, left to be read again.
  int Peek() {
    if (!peeked_) {
      peek_ = Get();
      peeked_ = true;
    }
    return peek_;
  }
  // The next byte, or -1 at the end.
  int Next() {
    const int c = Peek();
    peeked_ = false;
    if (c >= 0) ++consumed_;
    return c;
  }
  // Up to `size` bytes into `out`; how many there were.
  size_t Read(uint8_t *out, size_t size) {
    size_t done = 0;
    if (size > 0 && peeked_) {
      const int c = Next();
      if (c < 0) return 0;
      out[done++] = static_cast<uint8_t>(c);
    }
    if (file_ != nullptr) {
      done += std::fread(out + done, 1, size - done, file_);
    } else {
      const size_t n = std::min(size - done, memory_->size() - at_);
      std::memcpy(out + done, memory_->data() + at_, n);
      at_ += n;
      done += n;
    }
    return done;
  }
  // The bytes taken one at a time (Next), by which a header's length is bounded.
  size_t Consumed() const { return consumed_; }
  // Whether the file failed to read (an end is no failure; memory never fails).
  bool Failed() const { return file_ != nullptr && std::ferror(file_) != 0; }

private:
  int Get() {
    if (file_ != nullptr) return std::getc(file_);
    return at_ < memory_->size() ? (*memory_)[at_++] : -1;
  }

  std::FILE *file_ = nullptr;
  const std::vector<uint8_t> *memory_ = nullptr;
  size_t at_ = 0, consumed_ = 0;
  int peek_ = -1;
  bool peeked_ = false;
};

} // namespace mirelda::tool

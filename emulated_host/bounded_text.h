// Text kept in a fixed array, for the per-thread messages of the host. A thread may end
// after the library that wrote its message is unloaded; a thread_local with a destructor
// would then run code that is gone (on Windows the thread's exit never completes). A
// char array needs nothing at the thread's end.
//
// Any thread; each array belongs to whoever holds it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace mirelda::host {

// What ends a text that did not fit.
constexpr char kCutMarker[] = " [cut short]";

// Where to cut a text of at least N - 1 bytes so that kCutMarker and a NUL fit after it in
// N bytes: never inside a UTF-8 sequence (paths in messages are UTF-8), so that what is
// kept ends in whole characters.
template <size_t N> size_t CutPoint(const char *text) {
  static_assert(N > sizeof(kCutMarker), "room for the marker and some text");
  size_t keep = N - sizeof(kCutMarker);
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return keep;
}

// `text` into `out` with its NUL; a text that does not fit is cut between characters and
// ends in kCutMarker.
template <size_t N> void CopyBounded(std::string_view text, char (&out)[N]) {
  if (text.size() < N) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return;
  }
  const size_t keep = CutPoint<N>(text.data());
  std::memcpy(out, text.data(), keep);
  std::memcpy(out + keep, kCutMarker, sizeof(kCutMarker));
}

// The same end for a text that was written into `out` as far as it went (snprintf): its
// last characters make room for kCutMarker.
template <size_t N> void MarkCutShort(char (&out)[N]) {
  std::memcpy(out + CutPoint<N>(out), kCutMarker, sizeof(kCutMarker));
}

} // namespace mirelda::host

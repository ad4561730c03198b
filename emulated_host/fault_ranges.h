// The numbers the host's fault settings take that mean something. The tool's options and
// the embeddable host's C settings both check theirs here, so that a value is refused in
// either with the same range, rather than taken as something else (a negative row as
// "none", a shortening past a line's length as a line of INT64_MAX bytes).
//
// Constants only: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace mirelda::host {

struct FaultRange {
  int64_t min;
  int64_t max;

  bool Holds(int64_t value) const { return value >= min && value <= max; }
  // "MIN to MAX", for a message naming the setting.
  std::string Text() const { return std::to_string(min) + " to " + std::to_string(max); }
};

// The row read that fails, counted from 0 within each row reader. A view's height is a
// 32-bit count, so no capture reads a row past this many. (The C settings add -1: none.)
constexpr FaultRange kFailRowRange{0, INT32_MAX};

// How many bytes shorter than it is the pixel format reports a line; negative: longer.
// At most the line of the widest picture, INT32_MAX pixels of 3 bytes, either way: the
// length reported is then off by no more than a whole line, and never overflows.
// (The tool's --short-line is 1; the C settings' 0 is none.)
constexpr int64_t kLongestLineBytes = int64_t{INT32_MAX} * 3;
constexpr FaultRange kLineShortByRange{-kLongestLineBytes, kLongestLineBytes};

} // namespace mirelda::host

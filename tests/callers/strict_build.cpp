// The callers' headers in a C++ caller's strictest build: tests/CMakeLists.txt compiles this
// with the warnings C++ projects commonly turn on, as errors, by this build's compiler and,
// where there is one, by clang++. Nothing here runs.
#include "mirelda_viewport_caller.hpp"

int32_t CaptureOnce() {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  return mirelda::ViewportCaller::FromLoadedModule().Capture(pixels, 640, width, height);
}

// One capture through a capture export, as a caller makes it: its code's name and the
// output size, e.g. "CAPTURE_OK 640x360", or "not found" for no export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirelda_viewport.h"

inline std::string CaptureThrough(MireldaViewportCaptureFn capture) {
  if (capture == nullptr) return "not found";
  std::vector<uint8_t> buffer(static_cast<size_t>(MIRELDA_CAPTURE_BUFFER_BYTES(640)));
  int32_t width = -1, height = -1;
  const int32_t code = capture(buffer.data(), static_cast<int32_t>(buffer.size()), 640, &width, &height);
  return std::string(MireldaCaptureCodeName(code)) + " " + std::to_string(width) + "x" +
         std::to_string(height);
}

#pragma once

#include <cstdint>

#include "capture_result.h"

namespace mirelda {

// Does every check and all the work of MireldaViewportCapture.
CaptureResult CaptureViewport(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *outWidth,
                              int32_t *outHeight);

} // namespace mirelda

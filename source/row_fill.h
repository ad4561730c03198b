// Sizing of the output and the nearest-neighbour fill of the caller's buffer.
#pragma once

#include <cstdint>

#include "capture_result.h"
#include "host_access.h"

namespace mirelda {

struct OutputSize {
  int64_t width;
  int64_t height;
};

// The longer side becomes `maxSize` when the source is larger, and the other side rounds
// down (possibly to 0); a source that fits keeps its size.
OutputSize ComputeOutputSize(int64_t width, int64_t height, int32_t maxSize);

// Fills `buffer` with `target` pixels picked from the `width` x `height` image. The caller
// has checked both sizes and the buffer's length. Rows are written in order, so a failing
// host read leaves exactly the rows before it.
CaptureResult FillRows(const ImageRef &image, uint8_t *buffer, int64_t width, int64_t height,
                       OutputSize target);

} // namespace mirelda

/*
 * Copies the host's active view into the caller's buffer as rows of RGB pixels. The exported
 * function clears the output sizes, calls CaptureViewport and folds its result into one code.
 * CaptureViewport checks readiness, arguments, document, view, image and sizes in that order, and
 * the first step that fails returns before the next one runs. FillRows does the pixel work and
 * receives only sizes that have passed these checks.
 */
#include "capture.h"

#include "host_access.h"
#include "mirelda_viewport.h"
#include "module_state.h"
#include "row_copy.h"
#include "row_fill.h"

namespace mirelda {
namespace {

// Source sides the capture accepts, and the largest pixel count; they bound the work and
// the host's memory use.
constexpr int64_t kMaxSourceSide = MIRELDA_CAPTURE_MAX_SOURCE_SIDE;
constexpr int64_t kMaxSourcePixels = MIRELDA_CAPTURE_MAX_SOURCE_PIXELS;
static_assert(kMaxSourceSide <= kMaxLineColumns, "the fill's column map must describe any line");

} // namespace

CaptureResult CaptureViewport(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *outWidth,
                              int32_t *outHeight) {
  // Must come first: the main-thread test below already calls through the host's table.
  if (!CaptureMayCallHost()) return {nullptr, CAPTURE_NOT_READY};
  if (!HostIsMainThread()) return {nullptr, CAPTURE_NOT_READY};
  if (buffer == nullptr || outWidth == nullptr || outHeight == nullptr)
    return {nullptr, CAPTURE_BAD_ARGUMENT};
  // One unsigned comparison covers both ends of the range. With limits 64 and 1280, 1280 gives
  // 1216 and passes, while 63 wraps round to 4294967295 and is refused, as is any negative value.
  if (static_cast<uint32_t>(maxSize) - uint32_t{MIRELDA_CAPTURE_MAX_SIZE_MIN} >
      uint32_t{MIRELDA_CAPTURE_MAX_SIZE_MAX - MIRELDA_CAPTURE_MAX_SIZE_MIN})
    return {nullptr, CAPTURE_BAD_ARGUMENT};

  HostDocument *document = HostActiveDocument();
  if (document == nullptr) return {nullptr, CAPTURE_NO_VIEW};
  HostView *view = HostActiveView(document);
  if (view == nullptr) return {nullptr, CAPTURE_NO_VIEW};

  ImageRef image;
  HostViewportImage(view, image);
  if (!image) return {nullptr, CAPTURE_NO_IMAGE};

  const int64_t width = GetWidth(image);
  const int64_t height = GetHeight(image);
  if (width < 1 || height < 1 || width > kMaxSourceSide || height > kMaxSourceSide ||
      width * height > kMaxSourcePixels)
    return {nullptr, CAPTURE_BAD_SOURCE_SIZE};

  const OutputSize target = ComputeOutputSize(width, height, maxSize);
  if (target.width < 1 || target.height < 1) return {nullptr, CAPTURE_BAD_TARGET};
  // Computed in 64 bits, so the product is not cut to int32_t; a target of 640 x 360 needs 691200
  // bytes. A negative bufferSize fails here too.
  if (int64_t{bufferSize} < target.width * target.height * 3) return {nullptr, CAPTURE_BAD_TARGET};

  // The sizes are stored only after this succeeds, so a failed fill leaves the zeros written by
  // the export.
  if (CaptureResult result = FillRows(image, buffer, width, height, target); Failed(result)) return result;

  *outWidth = static_cast<int32_t>(target.width);
  *outHeight = static_cast<int32_t>(target.height);
  return {nullptr, CAPTURE_OK};
}

} // namespace mirelda

extern "C" MIRELDA_API int32_t MIRELDA_CALL MireldaViewportCapture(uint8_t *buffer, int32_t bufferSize,
                                                                   int32_t maxSize, int32_t *outWidth,
                                                                   int32_t *outHeight) {
  if (outWidth != nullptr) *outWidth = 0;
  if (outHeight != nullptr) *outHeight = 0;
  // Nothing below throws: the module uses no allocating standard containers, and the host
  // calls are C. The error, when there is one, belongs to the thread: it is only dropped.
  const mirelda::CaptureResult result =
      mirelda::CaptureViewport(buffer, bufferSize, maxSize, outWidth, outHeight);
  return result.error != nullptr ? CAPTURE_HOST_ERROR : result.code;
}

// The module's only door to the host. Every host reference the capture takes lives in one
// of the handles below, so that each exit path gives it back by construction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capture_result.h"
#include "host_abi/host_abi.h"

namespace mirelda {

// An owned reference to a reference-counted host object.
template <typename T> class HostRef {
public:
  HostRef() = default;
  HostRef(const HostRef &) = delete;
  HostRef &operator=(const HostRef &) = delete;
  ~HostRef() { Reset(); }

  const T *Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Hands an owned reference to this handle, giving back the one it held.
  void Adopt(const HostFunctionTable *host, const T *object) {
    Reset();
    host_ = host;
    object_ = object;
  }

  void Reset() {
    if (object_ != nullptr) host_->Release(host_, object_);
    object_ = nullptr;
  }

private:
  const HostFunctionTable *host_ = nullptr;
  const T *object_ = nullptr;
};

using ImageRef = HostRef<ImageBaseInterface>;
using PixelFormatRef = HostRef<PixelFormatInterface>;

// A row reader from GetPixelHandler, ended as the host asks: release call, colour
// profile, then both callables.
class RowReaderHandle {
public:
  RowReaderHandle() = default;
  RowReaderHandle(const RowReaderHandle &) = delete;
  RowReaderHandle &operator=(const RowReaderHandle &) = delete;
  ~RowReaderHandle();

  const HostError *ReadRow(const PixelRun &run, const PixelDestination &destination) const {
    return reader_.read.invoke(reader_.read.context, &run, &destination, GETPIXELFLAGS_NONE);
  }

private:
  friend CaptureResult GetPixelHandler(const ImageRef &, const PixelFormatRef &, const ChannelOffsets &,
                                       RowReaderHandle &);
  const HostFunctionTable *host_ = nullptr;
  RowReader reader_{};
  bool held_ = false;
};

// Memory from the host's allocator, zero-filled, freed with it.
class HostBuffer {
public:
  HostBuffer() = default;
  HostBuffer(const HostBuffer &) = delete;
  HostBuffer &operator=(const HostBuffer &) = delete;
  ~HostBuffer();

  uint8_t *Data() const { return data_; }

private:
  friend CaptureResult AllocateZeroed(size_t, HostBuffer &);
  const HostFunctionTable *host_ = nullptr;
  uint8_t *data_ = nullptr;
};

// The host operations the capture makes, in the order it makes them. All of them call
// through the module state's table: only once its CaptureMayCallHost() has said yes.
bool HostIsMainThread();
HostDocument *HostActiveDocument();
HostView *HostActiveView(HostDocument *document);
void HostViewportImage(HostView *view, ImageRef &image);
int64_t GetWidth(const ImageRef &image);
int64_t GetHeight(const ImageRef &image);

// The steps below report failure as a CaptureResult: a host error where the host gave one,
// CAPTURE_HOST_ERROR alone where it failed without one.

// A new reference to the RGB8 pixel format. The declaration is resolved through the host's
// initialiser the first time and kept until another table is bound.
CaptureResult GetRgb8Format(PixelFormatRef &format);
ChannelOffsets GetChannelOffsets(const PixelFormatRef &format);
CaptureResult GetPixelHandler(const ImageRef &image, const PixelFormatRef &format,
                              const ChannelOffsets &offsets, RowReaderHandle &reader);
int64_t GetBytesPerLine(const PixelFormatRef &format, int64_t width);
int64_t GetBitsPerPixel(const PixelFormatRef &format);

// On failure, the host's out-of-memory error.
CaptureResult AllocateZeroed(size_t bytes, HostBuffer &buffer);

} // namespace mirelda

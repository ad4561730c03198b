/*
 * Carries the capture's host operations through the function table that the entry calls left in
 * g_entry. What the host hands over goes into the caller's ImageRef, PixelFormatRef,
 * RowReaderHandle or HostBuffer, which keeps the table pointer beside it and uses that pointer to
 * give it back. GetRgb8Format supplies the format that the channel offsets, the row reader and the
 * line size are then asked for.
 */
#include "host_access.h"

#include <cstring>

#include "module_state.h"

namespace mirelda {
namespace {

const HostFunctionTable *Table() { return g_entry.table; }

} // namespace

// A handle that received no reader makes no host calls. The release call comes before the destroy
// calls because it still uses release.context, which the last line destroys.
RowReaderHandle::~RowReaderHandle() {
  if (!held_) return;
  if (reader_.release.invoke != nullptr) reader_.release.invoke(reader_.release.context);
  if (reader_.colorProfile != nullptr) host_->Release(host_, reader_.colorProfile);
  if (reader_.read.destroy != nullptr) reader_.read.destroy(reader_.read.context);
  if (reader_.release.destroy != nullptr) reader_.release.destroy(reader_.release.context);
}

HostBuffer::~HostBuffer() {
  if (data_ != nullptr) host_->Free(host_, data_);
}

bool HostIsMainThread() { return Table()->IsMainThread(Table()) != 0; }

HostDocument *HostActiveDocument() { return Table()->GetActiveDocument(Table()); }

HostView *HostActiveView(HostDocument *document) { return Table()->GetActiveView(Table(), document); }

void HostViewportImage(HostView *view, ImageRef &image) {
  const ImageBaseInterface *delivered = nullptr;
  (void)Table()->GetViewportImage(Table(), view, &delivered);
  // The returned error is dropped; a null image leaves the handle empty, and CaptureViewport
  // reports that as CAPTURE_NO_IMAGE.
  image.Adopt(Table(), delivered);
}

int64_t GetWidth(const ImageRef &image) { return Table()->GetWidth(Table(), image.Get()); }

int64_t GetHeight(const ImageRef &image) { return Table()->GetHeight(Table(), image.Get()); }

CaptureResult GetRgb8Format(PixelFormatRef &format) {
  // Borrowed from the host's initialiser, which keeps it for as long as the library is
  // loaded.
  const PixelFormatInterface *&declaration = g_entry.rgb8Declaration;
  // A reference to the field in g_entry, so the assignment below fills the cache. Each failure
  // returns before that assignment, and the next capture tries to resolve again.
  if (declaration == nullptr) {
    const HostInitializer *initializer = StoredHostInitializer();
    if (initializer == nullptr || initializer->Resolve == nullptr) return HostFailure(nullptr);
    const void *resolved = nullptr;
    if (const HostError *error =
            initializer->Resolve(initializer->context, HOST_PIXELFORMAT_RGB_U8, &resolved))
      return HostFailure(error);
    if (resolved == nullptr) return HostFailure(nullptr);
    declaration = static_cast<const PixelFormatInterface *>(resolved);
  }
  // The handle releases one reference when it ends, while the cached declaration is only borrowed.
  // Taking a reference first keeps the two balanced over repeated captures.
  Table()->AddReference(Table(), declaration);
  format.Adopt(Table(), declaration);
  return {};
}

ChannelOffsets GetChannelOffsets(const PixelFormatRef &format) {
  ChannelOffsets offsets{};
  Table()->GetChannelOffsets(Table(), format.Get(), &offsets);
  return offsets;
}

CaptureResult GetPixelHandler(const ImageRef &image, const PixelFormatRef &format,
                              const ChannelOffsets &offsets, RowReaderHandle &reader) {
  // Received in a local, so on a host error the handle stays unheld and its destructor does
  // nothing. Pass a fresh handle: its fields are overwritten without ending an earlier reader.
  RowReader delivered{};
  if (const HostError *error = Table()->GetPixelHandler(Table(), image.Get(), format.Get(), &offsets, nullptr,
                                                        GETPIXELHANDLERFLAGS_NONE, nullptr, &delivered))
    return HostFailure(error);
  reader.host_ = Table();
  reader.reader_ = delivered;
  reader.held_ = true;
  // Held first, so that a reader without a read function is still ended properly.
  if (delivered.read.invoke == nullptr) return HostFailure(nullptr);
  return {};
}

int64_t GetBytesPerLine(const PixelFormatRef &format, int64_t width) {
  return Table()->GetBytesPerLine(Table(), format.Get(), width, 1);
}

int64_t GetBitsPerPixel(const PixelFormatRef &format) {
  return Table()->GetBitsPerPixel(Table(), format.Get());
}

CaptureResult AllocateZeroed(size_t bytes, HostBuffer &buffer) {
  void *memory = Table()->Allocate(Table(), bytes);
  // HostFailure also sets CAPTURE_HOST_ERROR, so this counts as failed even if the host returns a
  // null error. The buffer stays empty and frees nothing.
  if (memory == nullptr) return HostFailure(Table()->OutOfMemoryError(Table()));
  std::memset(memory, 0, bytes);
  buffer.host_ = Table();
  buffer.data_ = static_cast<uint8_t *>(memory);
  return {};
}

} // namespace mirelda

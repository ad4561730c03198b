#include "row_fill.h"

#include <cstddef>

#include "row_copy.h"

namespace mirelda {

OutputSize ComputeOutputSize(int64_t width, int64_t height, int32_t maxSize) {
  const int64_t longer = width > height ? width : height;
  if (longer <= maxSize) return {width, height};
  return {(maxSize * width) / longer, (maxSize * height) / longer};
}

CaptureResult FillRows(const ImageRef &image, uint8_t *buffer, int64_t width, int64_t height,
                       OutputSize target) {
  // Declared in reverse release order: line, reader, format.
  PixelFormatRef format;
  if (CaptureResult result = GetRgb8Format(format); Failed(result)) return result;
  const ChannelOffsets offsets = GetChannelOffsets(format);
  RowReaderHandle reader;
  if (CaptureResult result = GetPixelHandler(image, format, offsets, reader); Failed(result)) return result;

  // The copy reads three bytes per source pixel of the line; a host that reports a
  // shorter line would have it read past the end.
  const int64_t lineBytes = GetBytesPerLine(format, width);
  if (lineBytes < width * kRgb8PixelBytes) return HostFailure(nullptr);
  HostBuffer line;
  if (CaptureResult result = AllocateZeroed(static_cast<size_t>(lineBytes), line); Failed(result))
    return result;
  const PixelDestination destination{line.Data(), GetBitsPerPixel(format)};

  ColumnMap columns;
  BuildColumnMap(width, target.width, columns, ProcessorLevel(),
                 static_cast<int64_t>(reinterpret_cast<uintptr_t>(line.Data()) % kCacheLineBytes));

  const size_t rowBytes = static_cast<size_t>(target.width * kRgb8PixelBytes);
  int64_t rowPosition = 0; // i * height, stepped instead of multiplied
  for (int64_t i = 0; i < target.height; ++i, rowPosition += height) {
    const PixelRun run{0, rowPosition / target.height, width};
    if (const HostError *error = reader.ReadRow(run, destination)) return HostFailure(error);
    CopyRow(line.Data(), columns, buffer + static_cast<size_t>(i) * rowBytes);
  }
  return {};
}

} // namespace mirelda

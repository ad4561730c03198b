#include "row_fill.h"

#include <cstddef>

namespace mirelda {

OutputSize ComputeOutputSize(int64_t width, int64_t height, int32_t maxSize) {
  const int64_t longer = width > height ? width : height;
  if (longer <= maxSize) return {width, height};
  return {(maxSize * width) / longer, (maxSize * height) / longer};
}

namespace {

constexpr int64_t kRgb8PixelBytes = 3;

// Byte offset in the source line of every output column's pixel. The output never has
// more columns than the largest maxSize, so the table lives on the stack: nothing is
// allocated for it.
struct ColumnTable {
  uint32_t offsets[kMaxOutputSide];
};

void BuildColumnTable(int64_t width, int64_t targetWidth, ColumnTable &table) {
  int64_t position = 0; // j * width, stepped instead of multiplied
  for (int64_t j = 0; j < targetWidth; ++j, position += width)
    table.offsets[j] = static_cast<uint32_t>((position / targetWidth) * kRgb8PixelBytes);
}

void CopyRow(const uint8_t *line, const ColumnTable &columns, int64_t targetWidth,
             uint8_t *out) {
  for (int64_t j = 0; j < targetWidth; ++j, out += kRgb8PixelBytes) {
    const uint8_t *pixel = line + columns.offsets[j];
    out[0] = pixel[0];
    out[1] = pixel[1];
    out[2] = pixel[2];
  }
}

} // namespace

CaptureResult FillRows(const ImageRef &image, uint8_t *buffer, int64_t width, int64_t height,
                       OutputSize target) {
  // Declared in reverse release order: line, reader, format.
  PixelFormatRef format;
  if (CaptureResult result = GetRgb8Format(format); Failed(result)) return result;
  const ChannelOffsets offsets = GetChannelOffsets(format);
  RowReaderHandle reader;
  if (CaptureResult result = GetPixelHandler(image, format, offsets, reader); Failed(result))
    return result;

  // The copy reads three bytes per source pixel of the line; a host that reports a
  // shorter line would have it read past the end.
  const int64_t lineBytes = GetBytesPerLine(format, width);
  if (lineBytes < width * kRgb8PixelBytes) return HostFailure(nullptr);
  HostBuffer line;
  if (CaptureResult result = AllocateZeroed(static_cast<size_t>(lineBytes), line);
      Failed(result))
    return result;
  const PixelDestination destination{line.Data(), GetBitsPerPixel(format)};

  ColumnTable columns;
  BuildColumnTable(width, target.width, columns);

  const size_t rowBytes = static_cast<size_t>(target.width * kRgb8PixelBytes);
  int64_t rowPosition = 0; // i * height, stepped instead of multiplied
  for (int64_t i = 0; i < target.height; ++i, rowPosition += height) {
    const PixelRun run{0, rowPosition / target.height, width};
    if (const HostError *error = reader.ReadRow(run, destination)) return HostFailure(error);
    CopyRow(line.Data(), columns, target.width, buffer + static_cast<size_t>(i) * rowBytes);
  }
  return {};
}

} // namespace mirelda

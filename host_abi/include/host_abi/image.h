/*
 * Images, pixel formats and the row reader.
 *
 * Images, pixel formats and colour profiles are reference-counted host objects. A reference
 * handed to the module is owned by it and given back with HostFunctionTable.Release exactly
 * once. A null pointer is the empty reference.
 */
#ifndef HOST_ABI_IMAGE_H
#define HOST_ABI_IMAGE_H

#include "host_abi/common.h"
#include "host_abi/error.h"

typedef struct ImageBaseInterface ImageBaseInterface;       /* reference-counted */
typedef struct PixelFormatInterface PixelFormatInterface;   /* reference-counted */
typedef struct ColorProfileInterface ColorProfileInterface; /* reference-counted */

/* Declaration of the 8-bit RGB pixel format: three bytes per pixel, red, green, blue. */
#define HOST_PIXELFORMAT_RGB_U8 "net.maxon.image.pixelformat.rgb.u8"

/* Flags of GetPixelHandler and of a row read. Pinned to 32 bits. */
typedef uint32_t GETPIXELHANDLERFLAGS;
#define GETPIXELHANDLERFLAGS_NONE ((GETPIXELHANDLERFLAGS)0)
typedef uint32_t GETPIXELFLAGS;
#define GETPIXELFLAGS_NONE ((GETPIXELFLAGS)0)

/* Byte offset of each channel inside one pixel of a format, as the format reports it. */
#define HOST_MAX_CHANNELS 8
typedef struct ChannelOffsets {
  int32_t count;                      /* channels in use, at most HOST_MAX_CHANNELS */
  int32_t offsets[HOST_MAX_CHANNELS]; /* bytes from the pixel's first byte */
} ChannelOffsets;

/* A horizontal run of pixels of one image row. */
typedef struct PixelRun {
  int64_t x;     /* first column */
  int64_t y;     /* row */
  int64_t count; /* pixels, x + count <= image width */
} PixelRun;

/* Where a row read writes. The memory belongs to the caller of the read. */
typedef struct PixelDestination {
  uint8_t *pixels;      /* at least GetBytesPerLine(count, 1) bytes; null only when empty */
  int64_t bitsPerPixel; /* the reader's format's GetBitsPerPixel, as a check */
} PixelDestination;

/*
 * A host callable: a function and the context it was made with. The callable owns its
 * context; `destroy` ends both and is called exactly once by whoever holds the callable.
 * `destroy` may be null when there is nothing to end.
 */
typedef struct RowReadCallable {
  void *context;
  /* [caller-thread] Writes `run` of the image as the reader's format into `destination`.
   * Returns null or the calling thread's current error (not owned). */
  const HostError *(HOST_ABI_CALL *invoke)(void *context, const PixelRun *run,
                                           const PixelDestination *destination, GETPIXELFLAGS flags);
  void(HOST_ABI_CALL *destroy)(void *context);
} RowReadCallable;

typedef struct RowReleaseCallable {
  void *context;
  /* [caller-thread] Tells the host that no more rows will be read. May be null: then
   * there is nothing to tell. */
  void(HOST_ABI_CALL *invoke)(void *context);
  void(HOST_ABI_CALL *destroy)(void *context);
} RowReleaseCallable;

/*
 * What GetPixelHandler hands out. The receiver owns all of it. When done, it calls
 * `release.invoke` once (if set), then releases `colorProfile` (if not null), then
 * destroys `read` and `release`. No read may follow the release call.
 */
typedef struct RowReader {
  RowReadCallable read;
  RowReleaseCallable release;
  const ColorProfileInterface *colorProfile; /* owned reference, may be null */
} RowReader;

#endif /* HOST_ABI_IMAGE_H */

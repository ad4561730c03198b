/*
 * The host's function table, handed to the module by c4d_main's initialise action.
 *
 * The host owns the table; it stays valid from that call until the module has been ended
 * (the end action that brings the nesting back to zero). Every entry takes the table
 * itself first, so that a host can serve several modules without globals.
 */
#ifndef HOST_ABI_HOST_TABLE_H
#define HOST_ABI_HOST_TABLE_H

#include "host_abi/common.h"
#include "host_abi/error.h"
#include "host_abi/image.h"

/* The oldest host API this module's table layout is known to match. */
#define HOST_API_VERSION_MIN 23100

/* Nonzero when a host reporting `apiVersion` (the table's first field) builds its table as
 * this header lays it out: the module's test, and the emulated host's when it says why a
 * module refused it. Any thread; reads nothing but its argument. */
static inline int HostApiVersionIsSupported(int32_t apiVersion) { return apiVersion >= HOST_API_VERSION_MIN; }

typedef struct HostDocument HostDocument; /* opaque, borrowed: never released */
typedef struct HostView HostView;         /* opaque, borrowed: never released */

typedef struct HostFunctionTable HostFunctionTable;
struct HostFunctionTable {
  /* The host's API version. Always the first field: a module reads it before trusting
   * anything else in the table. */
  int32_t apiVersion;
  /* sizeof the table as the host built it; entries beyond it do not exist. */
  uint32_t structSize;
  /* Reserved for the host; the module never reads or writes it. */
  void *hostData;

  /* [any-thread] True only on the host's main thread. */
  HostBool(HOST_ABI_CALL *IsMainThread)(const HostFunctionTable *host);

  /* [main-thread] The user's current document, or null. Borrowed; valid until control
   * returns to the host. */
  HostDocument *(HOST_ABI_CALL *GetActiveDocument)(const HostFunctionTable *host);

  /* [main-thread] The document's active view, or null. Borrowed like the document. */
  HostView *(HOST_ABI_CALL *GetActiveView)(const HostFunctionTable *host, HostDocument *document);

  /* [main-thread] Stores an owned reference to the view's current image in `*image`, or
   * leaves `*image` untouched when the view has none. The return value says nothing the
   * module relies on. */
  HostBool(HOST_ABI_CALL *GetViewportImage)(const HostFunctionTable *host, HostView *view,
                                            const ImageBaseInterface **image);

  /* [caller-thread] Size of an image in pixels. Any value may come back; the module
   * checks it. */
  int64_t(HOST_ABI_CALL *GetWidth)(const HostFunctionTable *host, const ImageBaseInterface *image);
  int64_t(HOST_ABI_CALL *GetHeight)(const HostFunctionTable *host, const ImageBaseInterface *image);

  /* [caller-thread] Fills `*reader` with a row reader that delivers the image in `format`
   * with the channels at `offsets`. `colorProfile` null means the image's own profile.
   * `reserved` must be null. On error `*reader` is left untouched. */
  const HostError *(HOST_ABI_CALL *GetPixelHandler)(
      const HostFunctionTable *host, const ImageBaseInterface *image, const PixelFormatInterface *format,
      const ChannelOffsets *offsets, const ColorProfileInterface *colorProfile, GETPIXELHANDLERFLAGS flags,
      void *reserved, RowReader *reader);

  /* [caller-thread] Facts of a pixel format. */
  void(HOST_ABI_CALL *GetChannelOffsets)(const HostFunctionTable *host, const PixelFormatInterface *format,
                                         ChannelOffsets *offsets);
  /* Bytes one row of `width` pixels takes, rows aligned to `alignmentBits` bits. */
  int64_t(HOST_ABI_CALL *GetBytesPerLine)(const HostFunctionTable *host, const PixelFormatInterface *format,
                                          int64_t width, int64_t alignmentBits);
  int64_t(HOST_ABI_CALL *GetBitsPerPixel)(const HostFunctionTable *host, const PixelFormatInterface *format);

  /* [any-thread] Reference counting of images, pixel formats and colour profiles.
   * AddReference turns a borrowed object into one more owned reference; Release gives one
   * owned reference back. Neither accepts null. */
  void(HOST_ABI_CALL *AddReference)(const HostFunctionTable *host, const void *object);
  void(HOST_ABI_CALL *Release)(const HostFunctionTable *host, const void *object);

  /* [caller-thread] Memory from the host's allocator. Allocate returns null when the host
   * has no memory to give; the memory is owned by the caller until Free. */
  void *(HOST_ABI_CALL *Allocate)(const HostFunctionTable *host, size_t bytes);
  void(HOST_ABI_CALL *Free)(const HostFunctionTable *host, void *memory);

  /* [caller-thread] Makes the host's out-of-memory error the calling thread's current
   * error and returns it (not owned). */
  const HostError *(HOST_ABI_CALL *OutOfMemoryError)(const HostFunctionTable *host);
};

#endif /* HOST_ABI_HOST_TABLE_H */

/*
 * mirelda_viewport: a snapshot of the host's active viewport, for callers inside the host
 * process.
 *
 * Resolve `MireldaViewportCapture` by name from the loaded module (MireldaFindCapture in
 * mirelda_viewport_find.h does) and call it on the host's main thread, after the host has
 * started the module.
 *
 *   buffer      out: caller-owned; receives outWidth x outHeight pixels of 3 bytes (red,
 *               green, blue), rows top to bottom with no gap. Only the first
 *               outWidth * outHeight * 3 bytes are written, and only on success or -7.
 *   bufferSize  in: bytes the module may write. A negative value counts as too small.
 *               maxSize * maxSize * 3 bytes always suffice.
 *   maxSize     in: the longest side the output may have, 64 to 1280. The image is scaled
 *               down by nearest neighbour to fit, never up.
 *   outWidth,   out: the output size on success; 0 after any failure (also when the other
 *   outHeight   pointer is null).
 *
 * The output size: for a view image of w x h pixels whose longer side m exceeds maxSize,
 * tw = maxSize * w / m and th = maxSize * h / m, rounded down (the longer side becomes
 * exactly maxSize; a side that rounds to 0 is CAPTURE_BAD_TARGET); otherwise w x h. The
 * nearest rule: output pixel (j, i) is source pixel (j * w / tw, i * h / th), rounded down,
 * its bytes copied as the host delivers them, with no filtering or colour conversion.
 *
 * Returns one of the CAPTURE_* codes. The call keeps nothing: no state, no host
 * reference and no memory outlives it.
 */
#ifndef MIRELDA_VIEWPORT_H
#define MIRELDA_VIEWPORT_H

#include <stdint.h>

#if defined(_WIN32)
#define MIRELDA_CALL __cdecl
#else
#define MIRELDA_CALL
#endif

/* Set only while the module itself is built. */
#if defined(MIRELDA_BUILDING_MODULE) && defined(_WIN32)
#define MIRELDA_API __declspec(dllexport)
#elif defined(MIRELDA_BUILDING_MODULE)
#define MIRELDA_API __attribute__((visibility("default")))
#else
#define MIRELDA_API
#endif

#define MIRELDA_CAPTURE_SYMBOL "MireldaViewportCapture"

/* The module's file name, as the host finds it in its plug-in folder: the Windows library,
 * and the one the same sources build elsewhere. The build names the module from these two
 * lines, and the callers' helpers (C, C++, Python) look for the one of their platform. */
#define MIRELDA_MODULE_FILE_NAME_WINDOWS "mirelda_viewport.xdl64"
#define MIRELDA_MODULE_FILE_NAME_POSIX "mirelda_viewport.so"
#if defined(_WIN32)
#define MIRELDA_MODULE_FILE_NAME MIRELDA_MODULE_FILE_NAME_WINDOWS
#else
#define MIRELDA_MODULE_FILE_NAME MIRELDA_MODULE_FILE_NAME_POSIX
#endif

#define MIRELDA_CAPTURE_MAX_SIZE_MIN 64
#define MIRELDA_CAPTURE_MAX_SIZE_MAX 1280
/* The largest view image a capture takes (CAPTURE_BAD_SOURCE_SIZE beyond): sides and
 * pixels in all. */
#define MIRELDA_CAPTURE_MAX_SOURCE_SIDE 8192
#define MIRELDA_CAPTURE_MAX_SOURCE_PIXELS 0x2000000
/* A conversion and the null pointer as each language spells them, so that these headers
 * compile cleanly in C++ code built with -Wold-style-cast and
 * -Wzero-as-null-pointer-constant. */
#ifdef __cplusplus
#define MIRELDA_CONVERT(type, value) (static_cast<type>(value))
#define MIRELDA_NULL nullptr
#else
#define MIRELDA_CONVERT(type, value) ((type)(value))
#define MIRELDA_NULL ((void *)0)
#endif

/* Bytes that always suffice for a given maxSize. */
#define MIRELDA_CAPTURE_BUFFER_BYTES(maxSize) \
  (MIRELDA_CONVERT(int64_t, maxSize) * MIRELDA_CONVERT(int64_t, maxSize) * 3)

/* For a caller that sizes its buffer before the module has looked at its maxSize (the
 * module checks maxSize itself, and a maxSize outside 64 to 1280 gets CAPTURE_BAD_ARGUMENT
 * with nothing written): maxSize clamped to MIRELDA_CAPTURE_MAX_SIZE_MIN to
 * MIRELDA_CAPTURE_MAX_SIZE_MAX, and the bytes that then always suffice, for any maxSize
 * at all. Plain arithmetic: any thread, with or without the module. */
static inline int32_t MireldaCaptureClampedMaxSize(int32_t maxSize) {
  return maxSize < MIRELDA_CAPTURE_MAX_SIZE_MIN   ? MIRELDA_CAPTURE_MAX_SIZE_MIN
         : maxSize > MIRELDA_CAPTURE_MAX_SIZE_MAX ? MIRELDA_CAPTURE_MAX_SIZE_MAX
                                                  : maxSize;
}
static inline int64_t MireldaCaptureClampedBufferBytes(int32_t maxSize) {
  return MIRELDA_CAPTURE_BUFFER_BYTES(MireldaCaptureClampedMaxSize(maxSize));
}

enum {
  /* The buffer holds outWidth x outHeight pixels. */
  CAPTURE_OK = 0,
  /* The host has not started the module (or has ended it), or not on the main thread. */
  CAPTURE_NOT_READY = -1,
  /* buffer, outWidth or outHeight is null, or maxSize is outside 64 to 1280. */
  CAPTURE_BAD_ARGUMENT = -2,
  /* The host has no active document, or the document has no active view. */
  CAPTURE_NO_VIEW = -3,
  /* The active view delivered no image. */
  CAPTURE_NO_IMAGE = -4,
  /* The view's image is under 1 or over 8192 pixels on a side, or over 33,554,432
   * pixels in all. */
  CAPTURE_BAD_SOURCE_SIZE = -5,
  /* The output would have a side of 0 pixels, or bufferSize is too small for it. */
  CAPTURE_BAD_TARGET = -6,
  /* The host failed while the pixels were prepared or read. Rows already copied stay in
   * the buffer; the rest is untouched. */
  CAPTURE_HOST_ERROR = -7
};

/* The module returns only the codes above, 0 to -7. This one is the callers' helpers' own
 * (MireldaFindCapture's callers, mirelda::ViewportCaller): nothing was called, because no
 * module of that file name is loaded in this process. */
enum { MIRELDA_MODULE_NOT_LOADED = -100 };

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t(MIRELDA_CALL *MireldaViewportCaptureFn)(uint8_t *buffer, int32_t bufferSize, int32_t maxSize,
                                                        int32_t *outWidth, int32_t *outHeight);

MIRELDA_API int32_t MIRELDA_CALL MireldaViewportCapture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize,
                                                        int32_t *outWidth, int32_t *outHeight);

/* The name of a result code ("CAPTURE_OK", ..., "MIRELDA_MODULE_NOT_LOADED"), or
 * "CAPTURE_UNKNOWN". For callers' and tools' messages; the module itself never formats
 * text. */
static inline const char *MireldaCaptureCodeName(int32_t code) {
  switch (code) {
  case CAPTURE_OK: return "CAPTURE_OK";
  case CAPTURE_NOT_READY: return "CAPTURE_NOT_READY";
  case CAPTURE_BAD_ARGUMENT: return "CAPTURE_BAD_ARGUMENT";
  case CAPTURE_NO_VIEW: return "CAPTURE_NO_VIEW";
  case CAPTURE_NO_IMAGE: return "CAPTURE_NO_IMAGE";
  case CAPTURE_BAD_SOURCE_SIZE: return "CAPTURE_BAD_SOURCE_SIZE";
  case CAPTURE_BAD_TARGET: return "CAPTURE_BAD_TARGET";
  case CAPTURE_HOST_ERROR: return "CAPTURE_HOST_ERROR";
  case MIRELDA_MODULE_NOT_LOADED: return "MIRELDA_MODULE_NOT_LOADED";
  default: return "CAPTURE_UNKNOWN";
  }
}

#ifdef __cplusplus
}
#endif

#endif /* MIRELDA_VIEWPORT_H */

/*
 * A small module written straight from the host ABI headers and the callers' contract,
 * for the validator's tests: every file in this folder plants one fault in it and
 * includes it once, so that each library breaks exactly one rule and keeps the others.
 * It is not the project's module and shares none of its code.
 *
 * A fault is planted by defining, before the include, one of
 *   PLAIN_SOURCE_ROW(i, h, th)       the source row behind output row i
 *   PLAIN_AFTER_ROWS(buffer, bytes)  what follows a whole output of `bytes` bytes
 *   PLAIN_NO_VIEW_CODE               the code for a document without a view
 *   PLAIN_RELEASE_REFUSED_IMAGE      1: an image of a refused size is given back
 *   PLAIN_ZERO_SIZES(w, h)           how the output sizes are zeroed on entry
 *   PLAIN_WAIT_FOR_DOCUMENT          1: no document is waited out rather than refused
 *   PLAIN_CAPTURE_EXPORTED           1: the capture is exported
 *   PLAIN_FRAMEWORKS                 the record's framework list
 *   PLAIN_ON_INITIALISE(table)       what an accepted outermost initialise also does
 *   PLAIN_ON_CAPTURE()               what a capture does first, on the main thread
 * Whatever is not defined is the rule.
 *
 * Entry calls and captures come from the host's main thread, never at once; the state
 * below is the module's only state.
 */
#ifndef PLAIN_MODULE_H
#define PLAIN_MODULE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "host_abi/host_abi.h"
#include "mirelda_viewport.h"
#include "plain_identity.h"

#if defined(_WIN32)
#define PLAIN_EXPORT __declspec(dllexport)
#else
#define PLAIN_EXPORT __attribute__((visibility("default")))
#endif

#ifndef PLAIN_SOURCE_ROW
#define PLAIN_SOURCE_ROW(i, h, th) ((i) * (h) / (th))
#endif
#ifndef PLAIN_AFTER_ROWS
#define PLAIN_AFTER_ROWS(buffer, bytes) ((void)(buffer), (void)(bytes))
#endif
#ifndef PLAIN_NO_VIEW_CODE
#define PLAIN_NO_VIEW_CODE CAPTURE_NO_VIEW
#endif
#ifndef PLAIN_RELEASE_REFUSED_IMAGE
#define PLAIN_RELEASE_REFUSED_IMAGE 1
#endif
#ifndef PLAIN_ZERO_SIZES
#define PLAIN_ZERO_SIZES(w, h) \
  do {                         \
    if ((w) != NULL) *(w) = 0; \
    if ((h) != NULL) *(h) = 0; \
  } while (0)
#endif
#ifndef PLAIN_WAIT_FOR_DOCUMENT
#define PLAIN_WAIT_FOR_DOCUMENT 0
#endif
#ifndef PLAIN_CAPTURE_EXPORTED
#define PLAIN_CAPTURE_EXPORTED 1
#endif
#ifndef PLAIN_FRAMEWORKS
#define PLAIN_FRAMEWORKS PLAIN_IDENTITY_FRAMEWORKS
#endif
#ifndef PLAIN_ON_INITIALISE
#define PLAIN_ON_INITIALISE(table) ((void)(table))
#endif
#ifndef PLAIN_ON_CAPTURE
#define PLAIN_ON_CAPTURE() ((void)0)
#endif

static const char *const plain_frameworks[] = {PLAIN_FRAMEWORKS};
static const ModuleRecord plain_record = {sizeof(ModuleRecord), PLAIN_IDENTITY_MODULE, plain_frameworks,
                                          (int32_t)(sizeof(plain_frameworks) / sizeof(plain_frameworks[0])),
                                          NULL};
PLAIN_EXPORT ModuleInfo g_maxon = {HOST_MODULE_INFO_VERSION, &plain_record, NULL};

static int32_t plain_nesting;
static int plain_started;
/* The table of the outermost initialise while it was accepted; null otherwise. */
static const HostFunctionTable *plain_host;
/* The RGB8 format as resolved through that host; borrowed, resolved again for each. */
static const PixelFormatInterface *plain_rgb8;

PLAIN_EXPORT int32_t HOST_ABI_CALL c4d_main(int32_t action, void *p1, void *p2, void *p3) {
  const HostFunctionTable *table = (const HostFunctionTable *)p1;
  (void)p2;
  switch (action) {
  case C4D_ACTION_INITIALIZE:
    if (++plain_nesting == 1) {
      plain_host = NULL;
      plain_rgb8 = NULL;
      if (table == NULL || !HostApiVersionIsSupported(table->apiVersion) ||
          table->structSize < sizeof(*table) || p3 == NULL)
        return C4D_MAIN_UNSUPPORTED_HOST;
      PLAIN_ON_INITIALISE(table);
      plain_host = table;
    }
    return C4D_MAIN_OK;
  case C4D_ACTION_START: plain_started = 1; return C4D_MAIN_OK;
  case C4D_ACTION_END:
    if (plain_nesting > 0 && --plain_nesting == 0) {
      plain_started = 0;
      plain_host = NULL;
    }
    return C4D_MAIN_OK;
  case C4D_ACTION_QUERY: return C4D_MAIN_QUERY_ANSWER;
  case C4D_ACTION_MESSAGE: return C4D_MAIN_OK;
  default: return C4D_MAIN_UNKNOWN_ACTION;
  }
}

/* Reads th rows of the image as RGB8 and keeps every (w / tw)-th pixel, nearest first. */
static int32_t plain_fill(const HostFunctionTable *host, const ImageBaseInterface *image, uint8_t *buffer,
                          int64_t w, int64_t h, int64_t tw, int64_t th) {
  const HostInitializer *initializer = g_maxon.initializer;
  ChannelOffsets offsets;
  RowReader reader;
  int32_t code = CAPTURE_HOST_ERROR;
  if (plain_rgb8 == NULL) {
    const void *resolved = NULL;
    if (initializer == NULL || initializer->Resolve == NULL ||
        initializer->Resolve(initializer->context, HOST_PIXELFORMAT_RGB_U8, &resolved) != NULL ||
        resolved == NULL)
      return CAPTURE_HOST_ERROR;
    plain_rgb8 = (const PixelFormatInterface *)resolved;
  }
  host->AddReference(host, plain_rgb8);
  memset(&offsets, 0, sizeof(offsets));
  host->GetChannelOffsets(host, plain_rgb8, &offsets);
  memset(&reader, 0, sizeof(reader));
  if (host->GetPixelHandler(host, image, plain_rgb8, &offsets, NULL, GETPIXELHANDLERFLAGS_NONE, NULL,
                            &reader) != NULL) {
    host->Release(host, plain_rgb8);
    return CAPTURE_HOST_ERROR;
  }
  {
    const int64_t line = host->GetBytesPerLine(host, plain_rgb8, w, 1);
    uint8_t *pixels =
        line >= w * 3 && reader.read.invoke != NULL ? (uint8_t *)host->Allocate(host, (size_t)line) : NULL;
    if (pixels != NULL) {
      const PixelDestination destination = {pixels, host->GetBitsPerPixel(host, plain_rgb8)};
      int64_t i, j;
      code = CAPTURE_OK;
      for (i = 0; i < th && code == CAPTURE_OK; ++i) {
        const PixelRun run = {0, PLAIN_SOURCE_ROW(i, h, th), w};
        uint8_t *out = buffer + i * tw * 3;
        if (reader.read.invoke(reader.read.context, &run, &destination, GETPIXELFLAGS_NONE) != NULL) {
          code = CAPTURE_HOST_ERROR;
          break;
        }
        for (j = 0; j < tw; ++j) memcpy(out + 3 * j, pixels + 3 * (j * w / tw), 3);
      }
      if (code == CAPTURE_OK) PLAIN_AFTER_ROWS(buffer, tw * th * 3);
      host->Free(host, pixels);
    }
  }
  if (reader.release.invoke != NULL) reader.release.invoke(reader.release.context);
  if (reader.colorProfile != NULL) host->Release(host, reader.colorProfile);
  if (reader.read.destroy != NULL) reader.read.destroy(reader.read.context);
  if (reader.release.destroy != NULL) reader.release.destroy(reader.release.context);
  host->Release(host, plain_rgb8);
  return code;
}

static int32_t plain_capture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize, int32_t *outWidth,
                             int32_t *outHeight) {
  const HostFunctionTable *host = plain_host;
  HostDocument *document;
  HostView *view;
  const ImageBaseInterface *image = NULL;
  int64_t w, h, longer, tw, th;
  int32_t code;
  if (!plain_started || host == NULL || !host->IsMainThread(host)) return CAPTURE_NOT_READY;
  PLAIN_ON_CAPTURE();
  if (buffer == NULL || outWidth == NULL || outHeight == NULL || maxSize < MIRELDA_CAPTURE_MAX_SIZE_MIN ||
      maxSize > MIRELDA_CAPTURE_MAX_SIZE_MAX)
    return CAPTURE_BAD_ARGUMENT;
  document = host->GetActiveDocument(host);
  while (PLAIN_WAIT_FOR_DOCUMENT && document == NULL) document = host->GetActiveDocument(host);
  if (document == NULL) return CAPTURE_NO_VIEW;
  view = host->GetActiveView(host, document);
  if (view == NULL) return PLAIN_NO_VIEW_CODE;
  host->GetViewportImage(host, view, &image);
  if (image == NULL) return CAPTURE_NO_IMAGE;
  w = host->GetWidth(host, image);
  h = host->GetHeight(host, image);
  if (w < 1 || h < 1 || w > MIRELDA_CAPTURE_MAX_SOURCE_SIDE || h > MIRELDA_CAPTURE_MAX_SOURCE_SIDE ||
      w * h > MIRELDA_CAPTURE_MAX_SOURCE_PIXELS) {
    if (PLAIN_RELEASE_REFUSED_IMAGE) host->Release(host, image);
    return CAPTURE_BAD_SOURCE_SIZE;
  }
  longer = w > h ? w : h;
  tw = longer > maxSize ? maxSize * w / longer : w;
  th = longer > maxSize ? maxSize * h / longer : h;
  if (tw < 1 || th < 1 || (int64_t)bufferSize < tw * th * 3) {
    host->Release(host, image);
    return CAPTURE_BAD_TARGET;
  }
  code = plain_fill(host, image, buffer, w, h, tw, th);
  host->Release(host, image);
  if (code == CAPTURE_OK) {
    *outWidth = (int32_t)tw;
    *outHeight = (int32_t)th;
  }
  return code;
}

#if PLAIN_CAPTURE_EXPORTED
PLAIN_EXPORT
#endif
int32_t MIRELDA_CALL MireldaViewportCapture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize,
                                            int32_t *outWidth, int32_t *outHeight) {
  PLAIN_ZERO_SIZES(outWidth, outHeight);
  return plain_capture(buffer, bufferSize, maxSize, outWidth, outHeight);
}

#endif /* PLAIN_MODULE_H */

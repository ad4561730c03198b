/* A caller's own test: the emulated host loads, initialises and starts the module of the
 * plug-in folder, the caller finds its export as it does in the host, and the ledger must
 * be clean afterwards. Prints the capture's code, name and size. */
#include <stdio.h>

#include "mirelda_emulated_host.h"
#include "mirelda_viewport.h"
#include "mirelda_viewport_find.h"

enum { kMaxSize = MIRELDA_CAPTURE_MAX_SIZE_MIN };
static uint8_t buffer[kMaxSize * kMaxSize * 3];

int main(void) {
  MireldaEmulatedHost *host = NULL;
  MireldaViewportCaptureFn capture = NULL;
  int32_t code = MIRELDA_MODULE_NOT_LOADED, width = 0, height = 0;
  int64_t held = -1, violations = -1;
  const char *report = "";
  if (MireldaHostCreate(NULL, &host) != MIRELDA_HOST_OK ||
      MireldaHostLoadModule(host, MODULE_PATH) != MIRELDA_HOST_OK ||
      MireldaHostInitializeModule(host) != MIRELDA_HOST_OK ||
      MireldaHostStartModule(host) != MIRELDA_HOST_OK) {
    fprintf(stderr, "%s\n", MireldaHostLastError());
    MireldaHostDestroy(host);
    return 2;
  }
  capture = MireldaFindCapture(MIRELDA_MODULE_FILE_NAME);
  if (capture != NULL) code = capture(buffer, (int32_t)sizeof buffer, kMaxSize, &width, &height);
  printf("%d %s %dx%d\n", (int)code, MireldaCaptureCodeName(code), (int)width, (int)height);
  MireldaHostCheckLedger(host, &held, &violations, &report);
  fputs(report, stderr);
  MireldaHostDestroy(host);
  return code == CAPTURE_OK && held == 0 && violations == 0 ? 0 : 1;
}

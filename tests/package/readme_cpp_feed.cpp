// The README's C++ caller, ViewportFeed, run once in the packaged embeddable host: the host
// loads the module by its file name from the working folder, as the README's host_test.c
// does, and the ledger must be clean afterwards.
#include <cstdio>

#include "mirelda_emulated_host.h"

#include "caller.cpp" // the README's block, as the archive's README has it

int main() {
  MireldaEmulatedHost *host = nullptr;
  if (MireldaHostCreate(nullptr, &host) != MIRELDA_HOST_OK ||
      MireldaHostLoadModule(host, MIRELDA_MODULE_FILE_NAME) != MIRELDA_HOST_OK ||
      MireldaHostInitializeModule(host) != MIRELDA_HOST_OK ||
      MireldaHostStartModule(host) != MIRELDA_HOST_OK) {
    std::fprintf(stderr, "%s\n", MireldaHostLastError());
    MireldaHostDestroy(host);
    return 2;
  }
  bool framed = false;
  {
    ViewportFeed feed;
    framed = feed.Next() && feed.pixels().size() == static_cast<size_t>(feed.width()) * feed.height() * 3;
    std::printf("%dx%d\n", static_cast<int>(feed.width()), static_cast<int>(feed.height()));
  }
  int64_t held = -1, violations = -1;
  const char *report = "";
  MireldaHostCheckLedger(host, &held, &violations, &report);
  std::fputs(report, stderr);
  MireldaHostDestroy(host);
  return framed && held == 0 && violations == 0 ? 0 : 1;
}

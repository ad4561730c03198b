// mirelda_viewport_caller.hpp: MireldaViewportCapture for C++17 callers in the host
// process. Header-only; it finds the export in the module the host has already loaded
// (MireldaFindCapture: it never loads or unloads a library) and captures into a vector the
// caller reuses.
//
//   mirelda::ViewportCaller caller = mirelda::ViewportCaller::FromLoadedModule();
//   std::vector<uint8_t> pixels;
//   int32_t width = 0, height = 0;
//   if (caller.Capture(pixels, 640, width, height) == CAPTURE_OK) { ... }
//
// Like the export itself: on the host's main thread, after the host has started the module.
// Threads: a ViewportCaller keeps only the export's address and never changes after it is
// made, so one may be shared and called from several threads (off the main thread a
// capture answers CAPTURE_NOT_READY). The vector is the calling code's own: each call
// writes into the one it is given, so a vector must not be shared between calls that run
// at the same time.
#ifndef MIRELDA_VIEWPORT_CALLER_HPP
#define MIRELDA_VIEWPORT_CALLER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirelda_viewport.h"
#include "mirelda_viewport_find.h"

namespace mirelda {

// The module's file name as the host loads it.
inline constexpr const char kModuleFileName[] = MIRELDA_MODULE_FILE_NAME;

class ViewportCaller {
public:
#if defined(_WIN32)
  using LibraryHandle = HMODULE;
#else
  using LibraryHandle = void *; // from dlopen
#endif

  // No export: Capture answers MIRELDA_MODULE_NOT_LOADED.
  ViewportCaller() = default;

  // The export of a library the caller has a handle of (null: none, as above). The
  // library must stay loaded while this caller is used; the handle stays the caller's.
  explicit ViewportCaller(LibraryHandle library) : capture_(Resolve(library)) {}

  // The export of the module already loaded in this process under `fileName` (borrowed
  // for the call), found by MireldaFindCapture: on Windows by that file name, elsewhere by
  // its last path component, however the host named the file when it loaded it. Without
  // such a module (or with a null `fileName`) the caller is not Valid() and each Capture
  // answers MIRELDA_MODULE_NOT_LOADED; it does not look again, so make it after the host
  // has loaded the module. The module must stay loaded while the caller is used, as the
  // host keeps it until it shuts down.
  static ViewportCaller FromLoadedModule(const char *fileName = kModuleFileName) {
    ViewportCaller caller;
    caller.capture_ = MireldaFindCapture(fileName);
    return caller;
  }

  // Whether the export was found.
  bool Valid() const { return capture_ != nullptr; }

  // Captures the active view, its longer side scaled down to at most `maxSize` (64 to
  // 1280), and returns the module's code, or MIRELDA_MODULE_NOT_LOADED (nothing called)
  // when this caller has no export. After CAPTURE_OK, `pixels` holds exactly width x height
  // pixels of 3 bytes (red, green, blue), rows top to bottom; after any other code it is
  // empty and width and height are 0. The vector's capacity is kept across calls, so a
  // caller that keeps the vector allocates only when maxSize grows.
  int32_t Capture(std::vector<uint8_t> &pixels, int32_t maxSize, int32_t &width, int32_t &height) const {
    width = 0;
    height = 0;
    if (capture_ == nullptr) {
      pixels.clear();
      return MIRELDA_MODULE_NOT_LOADED;
    }
    // The module checks maxSize itself; the buffer only has to be big enough for any answer.
    pixels.resize(static_cast<size_t>(MireldaCaptureClampedBufferBytes(maxSize)));
    const int32_t code =
        capture_(pixels.data(), static_cast<int32_t>(pixels.size()), maxSize, &width, &height);
    pixels.resize(code == CAPTURE_OK ? static_cast<size_t>(width) * static_cast<size_t>(height) * 3 : 0);
    return code;
  }

private:
  static MireldaViewportCaptureFn Resolve(LibraryHandle library) {
    if (library == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<MireldaViewportCaptureFn>(
        reinterpret_cast<void *>(GetProcAddress(library, MIRELDA_CAPTURE_SYMBOL)));
#else
    return reinterpret_cast<MireldaViewportCaptureFn>(dlsym(library, MIRELDA_CAPTURE_SYMBOL));
#endif
  }

  MireldaViewportCaptureFn capture_ = nullptr;
};

} // namespace mirelda

#endif // MIRELDA_VIEWPORT_CALLER_HPP

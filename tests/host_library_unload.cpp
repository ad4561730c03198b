// The embeddable host's library unloaded while a thread that called it still runs, as a
// caller's program may do: the thread must then end as any other. Per-thread state the
// library kept with a destructor would have the thread's end run code that is gone (on
// Windows the end never completes): the test's time limit fails that run.
// Usage: mirelda_host_library_unload HOST_LIBRARY MODULE
// (Windows: file names, found beside this program.)
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "mirelda_emulated_host.h" // its types only: the functions are looked up
#include "mirelda_viewport_find.h"

namespace {

#if defined(_WIN32)
using Library = HMODULE;
Library Open(const char *path) { return LoadLibraryA(path); }
void *Find(Library library, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(library, name));
}
bool Close(Library library) { return FreeLibrary(library) != 0; }
bool StillLoaded(const char *path) { return GetModuleHandleA(path) != nullptr; }
#else
using Library = void *;
Library Open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void *Find(Library library, const char *name) { return dlsym(library, name); }
bool Close(Library library) { return dlclose(library) == 0; }
bool StillLoaded(const char *path) {
  void *library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
}
#endif

// The host's functions this program calls, looked up in the loaded library.
struct HostFunctions {
  decltype(&MireldaHostLastError) lastError = nullptr;
  decltype(&MireldaHostDefaultSettings) defaultSettings = nullptr;
  decltype(&MireldaHostCreate) create = nullptr;
  decltype(&MireldaHostDestroy) destroy = nullptr;
  decltype(&MireldaHostLoadModule) loadModule = nullptr;
  decltype(&MireldaHostInitializeModule) initialize = nullptr;
  decltype(&MireldaHostStartModule) start = nullptr;
  decltype(&MireldaHostSetSettings) setSettings = nullptr;

  bool Resolve(Library library) {
    return Take(library, "MireldaHostLastError", lastError) &&
           Take(library, "MireldaHostDefaultSettings", defaultSettings) &&
           Take(library, "MireldaHostCreate", create) && Take(library, "MireldaHostDestroy", destroy) &&
           Take(library, "MireldaHostLoadModule", loadModule) &&
           Take(library, "MireldaHostInitializeModule", initialize) &&
           Take(library, "MireldaHostStartModule", start) &&
           Take(library, "MireldaHostSetSettings", setSettings);
  }

private:
  template <class Function> static bool Take(Library library, const char *name, Function &function) {
    function = reinterpret_cast<Function>(Find(library, name));
    return function != nullptr;
  }
};

// What the worker does with the library, touching every piece of per-thread state it
// keeps: the C interface's message, the thread's serial, and the emulated host's error
// for the module (a capture the host fails). "" when all went as expected.
std::string UseTheHost(const HostFunctions &host, const char *module) {
  if (host.create(nullptr, nullptr) != MIRELDA_HOST_BAD_ARGUMENT || host.lastError()[0] == '\0')
    return "a create with no place for the host did not fail with a message";
  MireldaEmulatedHost *made = nullptr;
  if (host.create(nullptr, &made) != MIRELDA_HOST_OK) return std::string("create: ") + host.lastError();
  std::string problem;
  MireldaHostSettings settings;
  host.defaultSettings(&settings);
  settings.failHandler = 1;
  if (host.loadModule(made, module) != MIRELDA_HOST_OK || host.initialize(made) != MIRELDA_HOST_OK ||
      host.start(made) != MIRELDA_HOST_OK || host.setSettings(made, &settings) != MIRELDA_HOST_OK) {
    problem = std::string("launch: ") + host.lastError();
  } else {
    const MireldaViewportCaptureFn capture = MireldaFindCapture(MIRELDA_MODULE_FILE_NAME);
    uint8_t buffer[MIRELDA_CAPTURE_BUFFER_BYTES(64)];
    int32_t width = 0, height = 0;
    const int32_t code = capture ? capture(buffer, sizeof(buffer), 64, &width, &height) : CAPTURE_OK;
    if (code != CAPTURE_HOST_ERROR) problem = "the capture the host fails answered " + std::to_string(code);
  }
  if (host.destroy(made) != MIRELDA_HOST_OK) problem += std::string(" destroy: ") + host.lastError();
  // The thread's message stays set as the library goes.
  host.create(nullptr, nullptr);
  return problem;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mirelda_host_library_unload HOST_LIBRARY MODULE\n");
    return 2;
  }
  const char *libraryPath = argv[1];
  Library library = Open(libraryPath);
  HostFunctions host;
  if (library == nullptr || !host.Resolve(library)) {
    std::fprintf(stderr, "cannot load %s with the host's functions\n", libraryPath);
    return 1;
  }

  std::mutex mutex;
  std::condition_variable changed;
  enum class Stage { kUsing, kUsed, kFreed } stage = Stage::kUsing;
  std::string problem;
  std::thread worker([&] {
    problem = UseTheHost(host, argv[2]);
    std::unique_lock<std::mutex> lock(mutex);
    stage = Stage::kUsed;
    changed.notify_all();
    changed.wait(lock, [&] { return stage == Stage::kFreed; });
    // Ends now, with the library gone.
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return stage == Stage::kUsed; });
  }
  const bool closed = Close(library);
  const bool stillLoaded = StillLoaded(libraryPath);
  {
    std::lock_guard<std::mutex> lock(mutex);
    stage = Stage::kFreed;
  }
  changed.notify_all();
  worker.join();

  int failed = 0;
  if (!problem.empty()) std::fprintf(stderr, "the worker's calls: %s\n", problem.c_str()), ++failed;
  if (!closed) std::fprintf(stderr, "the library could not be freed\n"), ++failed;
  // Else the thread's end would not meet the case this is about.
  if (stillLoaded) std::fprintf(stderr, "the library stayed loaded after it was freed\n"), ++failed;
  return failed == 0 ? 0 : 1;
}

// The C interface of the emulated host: EmulatedHost and LoadedModule behind a handle that
// is checked on every call, so that a caller's slip comes back as a status and a message.
#include "mirelda_emulated_host.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "emulated_host.h"
#include "loaded_module.h"
#include "scenes.h"

struct MireldaEmulatedHost {
  mirelda::host::EmulatedHost host; // made on the calling thread: its main thread
  MireldaHostSettings settings{};
  std::shared_ptr<const mirelda::host::ViewportImage> picture;
  std::string report;
  // Last, so that it goes first: the module is ended and unloaded before its host.
  std::unique_ptr<mirelda::host::LoadedModule> module;
};

namespace {

using namespace mirelda;

thread_local std::string t_lastError;

// Every host this library made and has not destroyed, with its main thread: a stale or
// foreign handle is recognised without being followed.
std::mutex g_hostsMutex;
std::map<const MireldaEmulatedHost *, std::thread::id> g_hosts;

MireldaHostStatus Fail(MireldaHostStatus status, std::string message) {
  t_lastError = std::move(message);
  return status;
}

MireldaHostStatus Succeed() {
  t_lastError.clear();
  return MIRELDA_HOST_OK;
}

template <class Body> MireldaHostStatus Guarded(const char *function, Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return Fail(MIRELDA_HOST_OUT_OF_MEMORY, std::string(function) + ": out of memory");
  } catch (const std::exception &error) {
    return Fail(MIRELDA_HOST_FAILED, std::string(function) + ": " + error.what());
  } catch (...) {
    return Fail(MIRELDA_HOST_FAILED, std::string(function) + ": failed");
  }
}

// Runs `body` for a live host on its main thread; otherwise says why not.
template <class Body>
MireldaHostStatus OnHost(const char *function, MireldaEmulatedHost *host, Body &&body) {
  return Guarded(function, [&]() -> MireldaHostStatus {
    if (host == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": no host given");
    std::thread::id mainThread;
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      const auto found = g_hosts.find(host);
      if (found == g_hosts.end())
        return Fail(MIRELDA_HOST_BAD_ARGUMENT,
                    std::string(function) + ": not a host this library made, or one already destroyed");
      mainThread = found->second;
    }
    if (mainThread != std::this_thread::get_id())
      return Fail(MIRELDA_HOST_WRONG_THREAD,
                  std::string(function) + ": called off the host's main thread (the thread that created it)");
    return body(*host);
  });
}

MireldaHostSettings Defaults() {
  MireldaHostSettings settings{};
  const host::HostSettings host;
  settings.structSize = sizeof(MireldaHostSettings);
  settings.apiVersion = host.apiVersion;
  settings.hasDocument = host.hasDocument;
  settings.hasView = host.hasView;
  settings.hasImage = 1;
  // The host's own plan fails nothing.
  settings.failFormat = 0;
  settings.failHandler = 0;
  settings.failAlloc = 0;
  settings.failRow = -1;
  settings.lineShortBy = 0;
  return settings;
}

// A caller's struct may be older (shorter) than this library's, but it ends after a field.
bool IsFieldEnd(uint32_t size) {
#define MIRELDA_FIELD_END(field) offsetof(MireldaHostSettings, field) + sizeof(MireldaHostSettings::field)
  static const size_t ends[] = {
      MIRELDA_FIELD_END(apiVersion), MIRELDA_FIELD_END(hasDocument), MIRELDA_FIELD_END(hasView),
      MIRELDA_FIELD_END(hasImage),   MIRELDA_FIELD_END(failFormat),  MIRELDA_FIELD_END(failHandler),
      MIRELDA_FIELD_END(failAlloc),  MIRELDA_FIELD_END(failRow),     MIRELDA_FIELD_END(lineShortBy)};
#undef MIRELDA_FIELD_END
  for (size_t end : ends)
    if (size == end) return true;
  return false;
}

// The caller's settings over the defaults; false and a message when they cannot be read.
bool ReadSettings(const char *function, const MireldaHostSettings *given, MireldaHostSettings &out,
                  MireldaHostStatus &status) {
  out = Defaults();
  if (given == nullptr) return true;
  if (!IsFieldEnd(given->structSize)) {
    status = Fail(MIRELDA_HOST_BAD_ARGUMENT,
                  std::string(function) + ": settings.structSize is " + std::to_string(given->structSize) +
                      "; set it to sizeof(MireldaHostSettings)");
    return false;
  }
  std::memcpy(&out, given, given->structSize);
  out.structSize = sizeof(MireldaHostSettings);
  return true;
}

// The handle's settings and picture into the host, read from the module's next call on.
void Apply(MireldaEmulatedHost &handle) {
  const MireldaHostSettings &s = handle.settings;
  host::HostSettings &host = handle.host.Settings();
  host.apiVersion = s.apiVersion;
  host.hasDocument = s.hasDocument != 0;
  host.hasView = s.hasView != 0;
  host.image = s.hasImage != 0 ? handle.picture : nullptr;
  // Each fault of the C settings is one of the host's plan.
  host.faults = {};
  if (s.failFormat != 0) host.faults.Add(host::Fault::Every(host::HostCall::Resolve));
  if (s.failHandler != 0) host.faults.Add(host::Fault::Every(host::HostCall::GetPixelHandler));
  if (s.failAlloc != 0) host.faults.Add(host::Fault::Every(host::HostCall::Allocate));
  if (s.failRow >= 0) host.faults.Add(host::Fault::Nth(host::HostCall::ReadRow, s.failRow));
  if (s.lineShortBy != 0) host.faults.Add(host::Fault::ShortLine(s.lineShortBy));
  // Captures may repeat without end: nothing may grow with them.
  host.recordCalls = false;
}

// One of the host's c4d_main calls; anything but success is the module refusing it.
MireldaHostStatus Drive(const char *function, MireldaEmulatedHost *host, const char *action,
                        int32_t (host::LoadedModule::*call)()) {
  return OnHost(function, host, [&](MireldaEmulatedHost &handle) {
    if (!handle.module) return Fail(MIRELDA_HOST_NO_MODULE, std::string(function) + ": no module is loaded");
    const int32_t answer = ((*handle.module).*call)();
    if (answer == C4D_MAIN_OK) return Succeed();
    return Fail(MIRELDA_HOST_MODULE_REFUSED, std::string(function) + ": the module's c4d_main answered " +
                                                 std::to_string(answer) + " to " + action);
  });
}

} // namespace

extern "C" {

MIRELDA_HOST_API void MIRELDA_HOST_CALL MireldaHostDefaultSettings(MireldaHostSettings *settings) {
  if (settings != nullptr) *settings = Defaults();
}

MIRELDA_HOST_API const char *MIRELDA_HOST_CALL MireldaHostLastError(void) { return t_lastError.c_str(); }

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCreate(const MireldaHostSettings *settings,
                                                                       MireldaEmulatedHost **host) {
  static const char kFunction[] = "MireldaHostCreate";
  return Guarded(kFunction, [&]() -> MireldaHostStatus {
    if (host == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no place for the host given");
    *host = nullptr;
    MireldaHostSettings read;
    MireldaHostStatus status = MIRELDA_HOST_OK;
    if (!ReadSettings(kFunction, settings, read, status)) return status;
    auto handle = std::make_unique<MireldaEmulatedHost>();
    handle->settings = read;
    handle->picture = host::MakeScene(host::DefaultSceneName(), host::kDefaultSceneWidth, host::kDefaultSceneHeight);
    Apply(*handle);
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      g_hosts.emplace(handle.get(), std::this_thread::get_id());
    }
    *host = handle.release();
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostDestroy(MireldaEmulatedHost *host) {
  if (host == nullptr) return Succeed();
  return OnHost("MireldaHostDestroy", host, [](MireldaEmulatedHost &handle) {
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      g_hosts.erase(&handle);
    }
    handle.module.reset();
    delete &handle;
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetSettings(MireldaEmulatedHost *host,
                                                                            const MireldaHostSettings *settings) {
  static const char kFunction[] = "MireldaHostSetSettings";
  return OnHost(kFunction, host, [&](MireldaEmulatedHost &handle) {
    if (settings == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no settings given");
    MireldaHostSettings read;
    MireldaHostStatus status = MIRELDA_HOST_OK;
    if (!ReadSettings(kFunction, settings, read, status)) return status;
    handle.settings = read;
    Apply(handle);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostGetSettings(MireldaEmulatedHost *host,
                                                                            MireldaHostSettings *settings) {
  static const char kFunction[] = "MireldaHostGetSettings";
  return OnHost(kFunction, host, [&](MireldaEmulatedHost &handle) {
    if (settings == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no settings given");
    const uint32_t size = settings->structSize;
    if (!IsFieldEnd(size))
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": settings.structSize is " +
                                                 std::to_string(size) + "; set it to sizeof(MireldaHostSettings)");
    std::memcpy(settings, &handle.settings, size);
    settings->structSize = size;
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetScene(MireldaEmulatedHost *host,
                                                                         const char *name, int32_t width,
                                                                         int32_t height) {
  static const char kFunction[] = "MireldaHostSetScene";
  return OnHost(kFunction, host, [&](MireldaEmulatedHost &handle) {
    if (name == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no scene name given");
    std::shared_ptr<host::ViewportImage> scene = host::MakeScene(name, width, height);
    if (!scene) {
      std::string known;
      for (const std::string &each : host::SceneNames()) known += (known.empty() ? "" : ", ") + each;
      return Fail(MIRELDA_HOST_BAD_ARGUMENT,
                  std::string(kFunction) + ": unknown scene \"" + name + "\" (known: " + known + ")");
    }
    handle.picture = std::move(scene);
    Apply(handle);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetPixels(MireldaEmulatedHost *host,
                                                                          const uint8_t *rgb, int32_t width,
                                                                          int32_t height) {
  static const char kFunction[] = "MireldaHostSetPixels";
  return OnHost(kFunction, host, [&](MireldaEmulatedHost &handle) {
    if (rgb == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no pixels given");
    if (width < 1 || height < 1)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": a picture of " + std::to_string(width) +
                                                 "x" + std::to_string(height) + " pixels has none to copy");
    // Beyond what any allocation could hold; the byte count must not wrap.
    if (int64_t{width} * height > INT64_MAX / 3)
      return Fail(MIRELDA_HOST_OUT_OF_MEMORY, std::string(kFunction) + ": " + std::to_string(width) + "x" +
                                                  std::to_string(height) + " pixels are more than memory holds");
    handle.picture = std::make_shared<host::Rgb8Image>(width, height, rgb);
    Apply(handle);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostLoadModule(MireldaEmulatedHost *host,
                                                                           const char *path) {
  static const char kFunction[] = "MireldaHostLoadModule";
  return OnHost(kFunction, host, [&](MireldaEmulatedHost &handle) {
    if (path == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no path given");
    if (handle.module)
      return Fail(MIRELDA_HOST_MODULE_LOADED,
                  std::string(kFunction) + ": " + handle.module->Path() + " is loaded; unload it first");
    std::string error;
    handle.module = host::LoadedModule::Load(handle.host, path, error);
    if (!handle.module) return Fail(MIRELDA_HOST_LOAD_FAILED, std::string(kFunction) + ": " + error);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostInitializeModule(MireldaEmulatedHost *host) {
  return Drive("MireldaHostInitializeModule", host, "initialise", &host::LoadedModule::Initialize);
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostStartModule(MireldaEmulatedHost *host) {
  return Drive("MireldaHostStartModule", host, "start", &host::LoadedModule::Start);
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostEndModule(MireldaEmulatedHost *host) {
  return Drive("MireldaHostEndModule", host, "end", &host::LoadedModule::End);
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostUnloadModule(MireldaEmulatedHost *host) {
  static const char kFunction[] = "MireldaHostUnloadModule";
  return OnHost(kFunction, host, [](MireldaEmulatedHost &handle) {
    if (!handle.module) return Fail(MIRELDA_HOST_NO_MODULE, std::string(kFunction) + ": no module is loaded");
    handle.module.reset();
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCheckLedger(MireldaEmulatedHost *host,
                                                                            int64_t *held, int64_t *violations,
                                                                            const char **report) {
  return OnHost("MireldaHostCheckLedger", host, [&](MireldaEmulatedHost &handle) {
    const host::Ledger &ledger = handle.host.GetLedger();
    if (held != nullptr) *held = ledger.HeldTotal();
    if (violations != nullptr) *violations = static_cast<int64_t>(ledger.Violations().size());
    if (report != nullptr) {
      handle.report.clear();
      for (const std::string &problem : ledger.Problems()) handle.report += problem + "\n";
      *report = handle.report.c_str();
    }
    return Succeed();
  });
}

} // extern "C"

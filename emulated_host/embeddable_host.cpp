// The C interface of the emulated host: EmulatedHost and LoadedModule behind a handle that
// is checked on every call, so that a caller's slip comes back as a status and a message.
#include "mirelda_emulated_host.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bounded_text.h"
#include "emulated_host.h"
#include "fault_plan.h"
#include "loaded_module.h"
#include "scenes.h"
#include "thread_serial.h"

static_assert(MIRELDA_HOST_API_VERSION_MIN == HOST_API_VERSION_MIN,
              "the C interface states the oldest API version the module accepts");

namespace {

using namespace mirelda;

// What a handle stands for.
struct HostSession {
  host::EmulatedHost host; // made on the calling thread: its main thread
  MireldaHostSettings settings{};
  std::shared_ptr<const host::ViewportImage> picture;
  std::string report;
  // Last, so that it goes first: the module is ended and unloaded before its host.
  std::unique_ptr<host::LoadedModule> module;
};

// Per thread, and needing nothing when the thread ends: a thread may end after this
// library has been unloaded (see bounded_text.h).
thread_local char t_lastError[4096] = "";

// Every host this library made and has not destroyed, by its handle, with its main thread's
// serial. A handle is a token, never followed: a foreign pointer is recognised by not being
// one of these.
struct LiveHost {
  std::unique_ptr<HostSession> session;
  uint64_t mainThread;
};
// Hosts never destroyed (a caller forgot, or their main thread ended first) go with the
// library: freed when their module is unloaded, left as they are when it is not, since a
// module is not to be driven while the process ends and its libraries are finalised.
struct LiveHosts : std::map<uintptr_t, LiveHost> {
  ~LiveHosts() {
    for (auto &live : *this)
      if (live.second.session->module) static_cast<void>(live.second.session.release());
  }
};
std::mutex g_hostsMutex;
LiveHosts g_hosts;

// A handle is the address of a token of its own, made for it and kept, destroyed host or
// not, until the library is unloaded. No two live blocks of memory share an address, so no
// later host of this library and no host of another copy of it in the process (each has
// its own record of hosts) is ever handed the same handle, and a copy refuses another's.
struct HandleToken {
  char unused;
};
std::vector<std::unique_ptr<HandleToken>> g_handleTokens; // under g_hostsMutex

uintptr_t TokenOf(const MireldaEmulatedHost *host) { return reinterpret_cast<uintptr_t>(host); }
MireldaEmulatedHost *HandleOf(uintptr_t token) { return reinterpret_cast<MireldaEmulatedHost *>(token); }

MireldaHostStatus Fail(MireldaHostStatus status, const std::string &message) {
  host::CopyBounded(message, t_lastError);
  return status;
}

// For a failure that must not allocate: no memory is left, or an exception is being
// handled, and nothing may throw out of an exported function.
MireldaHostStatus FailPlain(MireldaHostStatus status, const char *function, const char *what) {
  const int length = std::snprintf(t_lastError, sizeof(t_lastError), "%s: %s", function, what);
  if (length >= static_cast<int>(sizeof(t_lastError))) host::MarkCutShort(t_lastError);
  return status;
}

MireldaHostStatus Succeed() {
  t_lastError[0] = '\0';
  return MIRELDA_HOST_OK;
}

template <class Body> MireldaHostStatus Guarded(const char *function, Body &&body) {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    return FailPlain(MIRELDA_HOST_OUT_OF_MEMORY, function, "out of memory");
  } catch (const std::exception &error) {
    return FailPlain(MIRELDA_HOST_FAILED, function, error.what());
  } catch (...) {
    return FailPlain(MIRELDA_HOST_FAILED, function, "failed");
  }
}

// Runs `body` for a live host on its main thread; otherwise says why not. The session
// stays valid through `body`: only its main thread, this one, destroys it.
template <class Body> MireldaHostStatus OnHost(const char *function, MireldaEmulatedHost *host, Body &&body) {
  return Guarded(function, [&]() -> MireldaHostStatus {
    if (host == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": no host given");
    HostSession *session = nullptr;
    uint64_t mainThread = 0;
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      const auto found = g_hosts.find(TokenOf(host));
      if (found == g_hosts.end())
        return Fail(MIRELDA_HOST_BAD_ARGUMENT,
                    std::string(function) + ": not a host this library made, or one already destroyed");
      session = found->second.session.get();
      mainThread = found->second.mainThread;
    }
    if (mainThread != host::CurrentThreadSerial())
      return Fail(MIRELDA_HOST_WRONG_THREAD,
                  std::string(function) + ": called off the host's main thread (the thread that created it)");
    return body(*session);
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
  const host::NamedFaults none;
  settings.failFormat = none.failFormat;
  settings.failHandler = none.failHandler;
  settings.failAlloc = none.failAlloc;
  settings.failRow = none.failRow;
  settings.lineShortBy = none.lineShortBy;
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

// The caller's settings over the defaults; false and a message when they cannot be read or
// mean nothing. `out` is the defaults then.
bool ReadSettings(const char *function, const MireldaHostSettings *given, MireldaHostSettings &out,
                  MireldaHostStatus &status) {
  out = Defaults();
  if (given == nullptr) return true;
  if (!IsFieldEnd(given->structSize)) {
    status = Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": settings.structSize is " +
                                                 std::to_string(given->structSize) +
                                                 "; set it to sizeof(MireldaHostSettings)");
    return false;
  }
  MireldaHostSettings read = Defaults();
  std::memcpy(&read, given, given->structSize);
  read.structSize = sizeof(MireldaHostSettings);
  // A number outside what a setting means is refused, not taken as something else (a
  // negative row as none, a shortening past any line as a line of INT64_MAX bytes).
  if (read.failRow != -1 && !host::kFailRowRange.Holds(read.failRow)) {
    status = Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": settings.failRow is " +
                                                 std::to_string(read.failRow) + "; it takes -1 (none) or " +
                                                 host::kFailRowRange.Text());
    return false;
  }
  if (!host::kLineShortByRange.Holds(read.lineShortBy)) {
    status = Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": settings.lineShortBy is " +
                                                 std::to_string(read.lineShortBy) + "; it takes " +
                                                 host::kLineShortByRange.Text() + " (0: none)");
    return false;
  }
  out = read;
  return true;
}

// The session's settings and picture into the host, read from the module's next call on.
void Apply(HostSession &session) {
  const MireldaHostSettings &s = session.settings;
  host::HostSettings &host = session.host.Settings();
  host.apiVersion = s.apiVersion;
  host.hasDocument = s.hasDocument != 0;
  host.hasView = s.hasView != 0;
  host.image = s.hasImage != 0 ? session.picture : nullptr;
  // The C settings' faults are the named faults, field for field.
  host::NamedFaults faults;
  faults.failFormat = s.failFormat != 0;
  faults.failHandler = s.failHandler != 0;
  faults.failAlloc = s.failAlloc != 0;
  faults.failRow = s.failRow;
  faults.lineShortBy = s.lineShortBy;
  host.faults = host::PlanOf(faults);
  // Captures may repeat without end: nothing may grow with them.
  host.recordCalls = false;
}

// One of the host's c4d_main calls; anything but success is the module refusing it.
MireldaHostStatus Drive(const char *function, MireldaEmulatedHost *host, const char *action,
                        int32_t (host::LoadedModule::*call)()) {
  return OnHost(function, host, [&](HostSession &session) {
    if (!session.module) return Fail(MIRELDA_HOST_NO_MODULE, std::string(function) + ": no module is loaded");
    const int32_t answer = ((*session.module).*call)();
    if (answer == C4D_MAIN_OK) return Succeed();
    std::string message = std::string(function) + ": the module's c4d_main answered " +
                          std::to_string(answer) + " to " + action;
    if (call == &host::LoadedModule::Initialize) message += ": " + session.module->InitializeRefusal(answer);
    return Fail(MIRELDA_HOST_MODULE_REFUSED, message);
  });
}

// A built-in scene as the view's picture: MireldaHostSetScene's, at frame 0, and
// MireldaHostSetSceneFrame's.
MireldaHostStatus SetScene(const char *function, MireldaEmulatedHost *host, const char *name, int32_t width,
                           int32_t height, int64_t frame) {
  return OnHost(function, host, [&](HostSession &session) {
    if (name == nullptr)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": no scene name given");
    if (frame < 0 || frame > host::kLastSceneFrame)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(function) + ": frame is " + std::to_string(frame) +
                                                 "; it takes 0 to " + std::to_string(host::kLastSceneFrame));
    std::shared_ptr<host::ViewportImage> scene = host::MakeScene(name, width, height, frame);
    if (!scene) {
      std::string known;
      for (const std::string &each : host::SceneNames()) known += (known.empty() ? "" : ", ") + each;
      return Fail(MIRELDA_HOST_BAD_ARGUMENT,
                  std::string(function) + ": unknown scene \"" + name + "\" (known: " + known + ")");
    }
    session.picture = std::move(scene);
    Apply(session);
    return Succeed();
  });
}

} // namespace

extern "C" {

MIRELDA_HOST_API void MIRELDA_HOST_CALL MireldaHostDefaultSettings(MireldaHostSettings *settings) {
  if (settings != nullptr) *settings = Defaults();
  Succeed();
}

MIRELDA_HOST_API const char *MIRELDA_HOST_CALL MireldaHostLastError(void) { return t_lastError; }

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCreate(const MireldaHostSettings *settings,
                                                                       MireldaEmulatedHost **host) {
  static const char kFunction[] = "MireldaHostCreate";
  return Guarded(kFunction, [&]() -> MireldaHostStatus {
    if (host == nullptr)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no place for the host given");
    *host = nullptr;
    MireldaHostSettings read;
    MireldaHostStatus status = MIRELDA_HOST_OK;
    if (!ReadSettings(kFunction, settings, read, status)) return status;
    auto session = std::make_unique<HostSession>();
    session->settings = read;
    session->picture =
        host::MakeScene(host::DefaultSceneName(), host::kDefaultSceneWidth, host::kDefaultSceneHeight);
    Apply(*session);
    uintptr_t token = 0;
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      g_handleTokens.push_back(std::make_unique<HandleToken>());
      token = reinterpret_cast<uintptr_t>(g_handleTokens.back().get());
      g_hosts.emplace(token, LiveHost{std::move(session), host::CurrentThreadSerial()});
    }
    *host = HandleOf(token);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostDestroy(MireldaEmulatedHost *host) {
  if (host == nullptr) return Succeed();
  return OnHost("MireldaHostDestroy", host, [&](HostSession &) {
    std::unique_ptr<HostSession> session;
    {
      std::lock_guard<std::mutex> lock(g_hostsMutex);
      const auto found = g_hosts.find(TokenOf(host));
      if (found != g_hosts.end()) {
        session = std::move(found->second.session);
        g_hosts.erase(found);
      }
    }
    // Outside the lock: ending the module runs the module's own code.
    session.reset();
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL
MireldaHostSetSettings(MireldaEmulatedHost *host, const MireldaHostSettings *settings) {
  static const char kFunction[] = "MireldaHostSetSettings";
  return OnHost(kFunction, host, [&](HostSession &session) {
    if (settings == nullptr)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no settings given");
    MireldaHostSettings read;
    MireldaHostStatus status = MIRELDA_HOST_OK;
    if (!ReadSettings(kFunction, settings, read, status)) return status;
    session.settings = read;
    Apply(session);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostGetSettings(MireldaEmulatedHost *host,
                                                                            MireldaHostSettings *settings) {
  static const char kFunction[] = "MireldaHostGetSettings";
  return OnHost(kFunction, host, [&](HostSession &session) {
    if (settings == nullptr)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no settings given");
    const uint32_t size = settings->structSize;
    if (!IsFieldEnd(size))
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": settings.structSize is " +
                                                 std::to_string(size) +
                                                 "; set it to sizeof(MireldaHostSettings)");
    std::memcpy(settings, &session.settings, size);
    settings->structSize = size;
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetScene(MireldaEmulatedHost *host,
                                                                         const char *name, int32_t width,
                                                                         int32_t height) {
  return SetScene("MireldaHostSetScene", host, name, width, height, 0);
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetSceneFrame(MireldaEmulatedHost *host,
                                                                              const char *name, int32_t width,
                                                                              int32_t height, int64_t frame) {
  return SetScene("MireldaHostSetSceneFrame", host, name, width, height, frame);
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetPixels(MireldaEmulatedHost *host,
                                                                          const uint8_t *rgb, int32_t width,
                                                                          int32_t height) {
  static const char kFunction[] = "MireldaHostSetPixels";
  return OnHost(kFunction, host, [&](HostSession &session) {
    if (rgb == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no pixels given");
    if (width < 1 || height < 1)
      return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": a picture of " +
                                                 std::to_string(width) + "x" + std::to_string(height) +
                                                 " pixels has none to copy");
    // Beyond what any allocation could hold; the byte count must not wrap.
    if (int64_t{width} * height > INT64_MAX / 3)
      return Fail(MIRELDA_HOST_OUT_OF_MEMORY, std::string(kFunction) + ": " + std::to_string(width) + "x" +
                                                  std::to_string(height) +
                                                  " pixels are more than memory holds");
    session.picture = std::make_shared<host::Rgb8Image>(width, height, rgb);
    Apply(session);
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostLoadModule(MireldaEmulatedHost *host,
                                                                           const char *path) {
  static const char kFunction[] = "MireldaHostLoadModule";
  return OnHost(kFunction, host, [&](HostSession &session) {
    if (path == nullptr) return Fail(MIRELDA_HOST_BAD_ARGUMENT, std::string(kFunction) + ": no path given");
    if (session.module)
      return Fail(MIRELDA_HOST_MODULE_LOADED,
                  std::string(kFunction) + ": " + session.module->Path() + " is loaded; unload it first");
    std::string error;
    host::LoadFailure failure = host::LoadFailure::kNone;
    session.module = host::LoadedModule::Load(session.host, path, error, &failure);
    if (!session.module)
      return Fail(failure == host::LoadFailure::kInUse ? MIRELDA_HOST_MODULE_IN_USE
                                                       : MIRELDA_HOST_LOAD_FAILED,
                  std::string(kFunction) + ": " + error);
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
  return OnHost(kFunction, host, [](HostSession &session) {
    if (!session.module)
      return Fail(MIRELDA_HOST_NO_MODULE, std::string(kFunction) + ": no module is loaded");
    session.module.reset();
    return Succeed();
  });
}

MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCheckLedger(MireldaEmulatedHost *host,
                                                                            int64_t *held,
                                                                            int64_t *violations,
                                                                            const char **report) {
  return OnHost("MireldaHostCheckLedger", host, [&](HostSession &session) {
    const host::Ledger &ledger = session.host.GetLedger();
    if (held != nullptr) *held = ledger.HeldTotal();
    if (violations != nullptr) *violations = static_cast<int64_t>(ledger.Violations().size());
    if (report != nullptr) {
      session.report.clear();
      for (const std::string &problem : ledger.Problems()) session.report += problem + "\n";
      *report = session.report.c_str();
    }
    return Succeed();
  });
}

} // extern "C"

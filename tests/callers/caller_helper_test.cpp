// The C++ caller helper and the finder of the loaded module against the module in the
// embeddable host, reached only through the host's C interface and the callers' headers,
// as a caller's own tests would be.
// Usage: mirelda_caller_tests MODULE   (Windows: the module's file name, beside this program)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>

#include <filesystem>
#endif

#include "mirelda_emulated_host.h"
#include "mirelda_viewport_caller.hpp"
#include "mirelda_viewport_find.h"
#include "capture_through.h"
#include "scratch_folder.h"

#include "caller.cpp" // the README's C++ caller

namespace {

const char *g_module = nullptr;

// How far a host has taken its module.
enum class Stage { kNoModule, kLoaded, kInitialised, kStarted, kEnded };

// A host on the calling thread, by default with the module loaded and started.
class Host {
public:
  explicit Host(const char *module = g_module, Stage stage = Stage::kStarted) {
    EXPECT_EQ(MireldaHostCreate(nullptr, &host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    if (stage >= Stage::kLoaded) {
      EXPECT_EQ(MireldaHostLoadModule(host_, module), MIRELDA_HOST_OK) << MireldaHostLastError();
    }
    if (stage >= Stage::kInitialised) {
      EXPECT_EQ(MireldaHostInitializeModule(host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    }
    if (stage >= Stage::kStarted) {
      EXPECT_EQ(MireldaHostStartModule(host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    }
    if (stage >= Stage::kEnded) {
      EXPECT_EQ(MireldaHostEndModule(host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    }
  }
  ~Host() { EXPECT_EQ(MireldaHostDestroy(host_), MIRELDA_HOST_OK) << MireldaHostLastError(); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  MireldaEmulatedHost *Get() const { return host_; }

  void Pixels(const std::vector<uint8_t> &rgb, int32_t width, int32_t height) {
    ASSERT_EQ(MireldaHostSetPixels(host_, rgb.data(), width, height), MIRELDA_HOST_OK)
        << MireldaHostLastError();
  }

  template <class Change> void Settings(Change change) {
    MireldaHostSettings settings;
    MireldaHostDefaultSettings(&settings);
    change(settings);
    ASSERT_EQ(MireldaHostSetSettings(host_, &settings), MIRELDA_HOST_OK) << MireldaHostLastError();
  }

  // "" when the module holds nothing and broke no rule.
  std::string Ledger() {
    int64_t held = -1, violations = -1;
    const char *report = nullptr;
    EXPECT_EQ(MireldaHostCheckLedger(host_, &held, &violations, &report), MIRELDA_HOST_OK);
    return std::to_string(held) + " held, " + std::to_string(violations) + " broken\n" + report;
  }

private:
  MireldaEmulatedHost *host_ = nullptr;
};

const char kClean[] = "0 held, 0 broken\n";

std::vector<uint8_t> RandomPixels(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (uint8_t &byte : rgb) byte = static_cast<uint8_t>(random());
  return rgb;
}

// Output pixel (j, i) is source pixel (j * w / tw, i * h / th).
std::vector<uint8_t> Nearest(const std::vector<uint8_t> &rgb, int64_t w, int64_t h, int64_t tw, int64_t th) {
  std::vector<uint8_t> out;
  for (int64_t i = 0; i < th; ++i)
    for (int64_t j = 0; j < tw; ++j) {
      const size_t at = static_cast<size_t>(((i * h / th) * w + j * w / tw) * 3);
      out.insert(out.end(), rgb.begin() + at, rgb.begin() + at + 3);
    }
  return out;
}

mirelda::ViewportCaller Caller() {
  mirelda::ViewportCaller caller = mirelda::ViewportCaller::FromLoadedModule(g_module);
  EXPECT_TRUE(caller.Valid());
  return caller;
}

TEST(ViewportCaller, PixelsAreTheNearestNeighbourPicture) {
  struct Case {
    int32_t width, height, maxSize, expectedWidth, expectedHeight;
  } cases[] = {
      {1920, 1080, 640, 640, 360},   {1080, 1920, 640, 360, 640}, {1000, 999, 500, 500, 499},
      {300, 200, 1280, 300, 200},    {65, 4000, 64, 1, 64},       {1, 1, 64, 1, 1},
      {2560, 1440, 1280, 1280, 720},
  };
  Host host;
  const mirelda::ViewportCaller caller = Caller();
  std::vector<uint8_t> pixels;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.maxSize));
    const std::vector<uint8_t> rgb =
        RandomPixels(c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.height));
    host.Pixels(rgb, c.width, c.height);
    int32_t width = -1, height = -1;
    ASSERT_EQ(caller.Capture(pixels, c.maxSize, width, height), CAPTURE_OK);
    EXPECT_EQ(width, c.expectedWidth);
    EXPECT_EQ(height, c.expectedHeight);
    EXPECT_TRUE(pixels == Nearest(rgb, c.width, c.height, width, height));
    EXPECT_EQ(host.Ledger(), kClean);
  }
}

TEST(ViewportCaller, TheVectorIsReusedAcrossCalls) {
  Host host;
  const mirelda::ViewportCaller caller = Caller();
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  ASSERT_EQ(caller.Capture(pixels, 1280, width, height), CAPTURE_OK);
  const uint8_t *storage = pixels.data();
  const size_t capacity = pixels.capacity();
  EXPECT_GE(capacity, static_cast<size_t>(MIRELDA_CAPTURE_BUFFER_BYTES(1280)));
  for (int32_t maxSize : {1280, 640, 64, 1000, 1280}) {
    ASSERT_EQ(caller.Capture(pixels, maxSize, width, height), CAPTURE_OK);
    EXPECT_EQ(pixels.size(), static_cast<size_t>(width) * height * 3);
    EXPECT_EQ(pixels.data(), storage) << "the vector was allocated again for maxSize " << maxSize;
    EXPECT_EQ(pixels.capacity(), capacity);
  }
  EXPECT_EQ(host.Ledger(), kClean);
}

TEST(ViewportCaller, AFailureLeavesNoPictureAndTheCode) {
  struct Case {
    const char *what;
    int32_t expected;
    int32_t maxSize;
    void (*change)(MireldaHostSettings &);
  } cases[] = {
      {"maxSize 63", CAPTURE_BAD_ARGUMENT, 63, [](MireldaHostSettings &) {}},
      {"maxSize 1281", CAPTURE_BAD_ARGUMENT, 1281, [](MireldaHostSettings &) {}},
      {"no view", CAPTURE_NO_VIEW, 640, [](MireldaHostSettings &s) { s.hasView = 0; }},
      {"no image", CAPTURE_NO_IMAGE, 640, [](MireldaHostSettings &s) { s.hasImage = 0; }},
      {"row 2 fails", CAPTURE_HOST_ERROR, 640, [](MireldaHostSettings &s) { s.failRow = 2; }},
      {"no memory", CAPTURE_HOST_ERROR, 640, [](MireldaHostSettings &s) { s.failAlloc = 1; }},
  };
  Host host;
  const mirelda::ViewportCaller caller = Caller();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    host.Settings(c.change);
    std::vector<uint8_t> pixels(5, 9);
    int32_t width = -1, height = -1;
    EXPECT_EQ(caller.Capture(pixels, c.maxSize, width, height), c.expected);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(host.Ledger(), kClean);
  }
}

TEST(ViewportCaller, OffTheHostsThreadIsNotReady) {
  Host host;
  const mirelda::ViewportCaller caller = Caller();
  std::vector<uint8_t> pixels;
  int32_t code = 0, width = -1, height = -1;
  std::thread other([&] { code = caller.Capture(pixels, 640, width, height); });
  other.join();
  EXPECT_EQ(code, CAPTURE_NOT_READY);
  EXPECT_TRUE(pixels.empty());
  EXPECT_EQ(width, 0);
  EXPECT_EQ(host.Ledger(), kClean);
}

TEST(ViewportCaller, FoundFromAHandleOrAFileNameButNeverLoaded) {
  Host host;
#if defined(_WIN32)
  const mirelda::ViewportCaller::LibraryHandle library = GetModuleHandleA(g_module);
#else
  const mirelda::ViewportCaller::LibraryHandle library = dlopen(g_module, RTLD_NOW | RTLD_NOLOAD);
#endif
  ASSERT_NE(library, nullptr);
  const mirelda::ViewportCaller fromHandle(library);
  EXPECT_TRUE(fromHandle.Valid());
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  EXPECT_EQ(fromHandle.Capture(pixels, 640, width, height), CAPTURE_OK);
#if !defined(_WIN32)
  dlclose(library);
#endif

  // No library of such a name is loaded (a name that ends in a folder names none), and
  // nothing is called: each capture says so, whatever the module would have answered.
  for (const char *name : {"absent_module.xdl64", static_cast<const char *>(nullptr), "", "bin/"}) {
    SCOPED_TRACE(name == nullptr ? "null" : name);
    EXPECT_EQ(MireldaFindCapture(name), nullptr);
    const mirelda::ViewportCaller missing = mirelda::ViewportCaller::FromLoadedModule(name);
    EXPECT_FALSE(missing.Valid());
    pixels.assign(3, 1);
    width = height = -1;
    EXPECT_EQ(missing.Capture(pixels, 640, width, height), MIRELDA_MODULE_NOT_LOADED);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
  }
  EXPECT_EQ(mirelda::ViewportCaller(nullptr).Capture(pixels, 640, width, height), MIRELDA_MODULE_NOT_LOADED);
  EXPECT_EQ(mirelda::ViewportCaller().Capture(pixels, 640, width, height), MIRELDA_MODULE_NOT_LOADED);
  EXPECT_FALSE(mirelda::ViewportCaller().Valid());
  EXPECT_STREQ(MireldaCaptureCodeName(MIRELDA_MODULE_NOT_LOADED), "MIRELDA_MODULE_NOT_LOADED");
}

TEST(ViewportCaller, TheReadmeFeedDeliversFrames) {
  ViewportFeed early; // made before the host has loaded the module: it never finds it
  Host host;
  EXPECT_FALSE(early.Next());
  ViewportFeed feed; // the module's own file name, as the README's feed has it
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(feed.Next());
    EXPECT_EQ(feed.width(), 640);
    EXPECT_EQ(feed.height(), 360);
    EXPECT_EQ(feed.pixels().size(), 640u * 360u * 3u);
  }
  ASSERT_EQ(MireldaHostEndModule(host.Get()), MIRELDA_HOST_OK);
  EXPECT_FALSE(feed.Next());
  EXPECT_EQ(host.Ledger(), kClean);
}

using ::CaptureThrough; // the export's, beside the helper's below

std::string CaptureThrough(const mirelda::ViewportCaller &caller) {
  std::vector<uint8_t> pixels;
  int32_t width = -1, height = -1;
  const int32_t code = caller.Capture(pixels, 640, width, height);
  return std::string(MireldaCaptureCodeName(code)) + " " + std::to_string(width) + "x" +
         std::to_string(height);
}

// What a caller meets in each state of the host's module: "not loaded" is the finders'
// own answer, apart from the module's "not ready" before its start, after its end and off
// the host's thread. The finder itself may run on any thread.
TEST(FindCapture, EachStateOfTheModuleHasItsOwnAnswer) {
  const struct Case {
    const char *what;
    Stage stage;
    bool offThread;
    const char *found;      // through MireldaFindCapture's export
    const char *fromCaller; // through FromLoadedModule()
  } cases[] = {
      {"nothing loaded", Stage::kNoModule, false, "not found", "MIRELDA_MODULE_NOT_LOADED 0x0"},
      {"loaded, not initialised", Stage::kLoaded, false, "CAPTURE_NOT_READY 0x0", "CAPTURE_NOT_READY 0x0"},
      {"initialised, not started", Stage::kInitialised, false, "CAPTURE_NOT_READY 0x0",
       "CAPTURE_NOT_READY 0x0"},
      {"started", Stage::kStarted, false, "CAPTURE_OK 640x360", "CAPTURE_OK 640x360"},
      {"started, found and called off the host's thread", Stage::kStarted, true, "CAPTURE_NOT_READY 0x0",
       "CAPTURE_NOT_READY 0x0"},
      {"ended", Stage::kEnded, false, "CAPTURE_NOT_READY 0x0", "CAPTURE_NOT_READY 0x0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Host host(g_module, c.stage);
    std::string found, fromCaller;
    auto call = [&] {
      found = CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME));
      fromCaller = CaptureThrough(mirelda::ViewportCaller::FromLoadedModule());
    };
    if (c.offThread) {
      std::thread other(call);
      other.join();
    } else {
      call();
    }
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(fromCaller, c.fromCaller);
    EXPECT_EQ(host.Ledger(), kClean);
  }
}

#if !defined(_WIN32)
namespace fs = std::filesystem;

// The working folder for a scope, as a host may change it and change it back.
class WorkingFolder {
public:
  explicit WorkingFolder(const fs::path &folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }
  WorkingFolder(const WorkingFolder &) = delete;
  WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
  fs::path previous_;
};

// The ways a host may have been given the module, each with its own copy of the library
// in a folder of its own, named as the module is, so that the finders' default file name
// is what they look for. A case that reused a copy could meet a library that an earlier
// case left loaded, and the loader would hand that one out again for its name.
TEST(FindCapture, FindsTheModuleHoweverTheHostNamedItsFile) {
  enum class Given { kFullPath, kRelativePath, kBareName };
  enum class OnDisk { kKept, kReplaced, kRemoved };
  const struct Case {
    const char *what;
    const char *folder; // the copy's folder inside the scratch folder
    Given given;
    OnDisk onDisk;
  } cases[] = {
      {"full path", "full", Given::kFullPath, OnDisk::kKept},
      {"relative path with folders", "relative/folders", Given::kRelativePath, OnDisk::kKept},
      {"bare file name in the working folder", "bare", Given::kBareName, OnDisk::kKept},
      {"full path, file replaced since", "replaced", Given::kFullPath, OnDisk::kReplaced},
      {"full path, file removed since", "removed", Given::kFullPath, OnDisk::kRemoved},
      {"bare file name, file replaced since", "bare_replaced", Given::kBareName, OnDisk::kReplaced},
      {"relative path, file removed since", "relative/removed", Given::kRelativePath, OnDisk::kRemoved},
  };
  const ScratchFolder scratch("mirelda_find");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME), nullptr)
        << "a module of that name is still loaded; it would be found in place of this case's copy";
    const fs::path folder = scratch.Path() / c.folder;
    const fs::path file = folder / MIRELDA_MODULE_FILE_NAME;
    fs::create_directories(folder);
    fs::copy_file(g_module, file);
    {
      // The host loads from a working folder of its own and has left it before the caller
      // looks, from the build's folder, where a copy of the module sits that nothing has
      // loaded.
      const WorkingFolder loadingFrom(c.given == Given::kBareName ? folder : scratch.Path());
      const std::string path = c.given == Given::kFullPath ? file.string()
                               : c.given == Given::kRelativePath
                                   ? (fs::path(c.folder) / MIRELDA_MODULE_FILE_NAME).string()
                                   : std::string(MIRELDA_MODULE_FILE_NAME);
      Host host(path.c_str());
      if (c.onDisk == OnDisk::kReplaced) {
        // A new build of the module put in place as installers do: written beside it and
        // renamed over it. Loading that file would give a module the host never started.
        const fs::path next = folder / "next.so";
        fs::copy_file(g_module, next);
        fs::rename(next, file);
      } else if (c.onDisk == OnDisk::kRemoved) {
        fs::remove(file);
      }
      fs::current_path(fs::path(g_module).parent_path());
      EXPECT_EQ(CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME)), "CAPTURE_OK 640x360");
      EXPECT_EQ(CaptureThrough(mirelda::ViewportCaller::FromLoadedModule()), "CAPTURE_OK 640x360");
      // Only the file name counts, not the folder a caller thinks the module is in.
      EXPECT_EQ(CaptureThrough(MireldaFindCapture("/elsewhere/" MIRELDA_MODULE_FILE_NAME)),
                "CAPTURE_OK 640x360");
      EXPECT_EQ(host.Ledger(), kClean);
    }
    EXPECT_EQ(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME), nullptr)
        << "the host has unloaded the module, but a finder's reference keeps it loaded";
  }
}

// The finder looks only among the loaded libraries: a module file on disk that nothing
// has loaded is not found, not even in the working folder, and is not loaded by looking;
// a loaded library of the name looked for but without the export is not taken for it.
TEST(FindCapture, NeverLoadsAndNeedsTheExport) {
  const ScratchFolder scratch("mirelda_find_unloaded");
  const fs::path file = scratch.Path() / MIRELDA_MODULE_FILE_NAME;
  fs::copy_file(g_module, file);
  {
    const WorkingFolder inTheModulesFolder(scratch.Path());
    EXPECT_EQ(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME), nullptr);
    EXPECT_EQ(MireldaFindCapture(file.c_str()), nullptr);
    EXPECT_EQ(CaptureThrough(mirelda::ViewportCaller::FromLoadedModule()), "MIRELDA_MODULE_NOT_LOADED 0x0");
  }
  EXPECT_EQ(dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "looking loaded the module";

  // The embeddable host's own library, which has no capture export, under another name.
  const fs::path impostor = scratch.Path() / "mirelda_impostor.so";
  fs::copy_file(fs::path(g_module).parent_path() / "mirelda_emulated_host.so", impostor);
  void *library = dlopen(impostor.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_EQ(MireldaFindCapture("mirelda_impostor.so"), nullptr);
  EXPECT_EQ(CaptureThrough(mirelda::ViewportCaller::FromLoadedModule("mirelda_impostor.so")),
            "MIRELDA_MODULE_NOT_LOADED 0x0");
  dlclose(library);
}
#endif

// The lifecycle as the host's header tells testers of it, through the C interface: steps
// I initialise, O initialise as a host older than the module accepts (refused), S start,
// E end, and a number: a capture that must answer that code. The ledger also records any
// call the module makes through a table it was no longer given.
TEST(EmbeddableHost, LifecycleOrdersAsItsHeaderDescribesThem) {
  const char *const orders[] = {
      "I S 0 E -1",
      // A start after an end: nothing until the next initialise.
      "I S E S -1 -1 I 0 E -1",
      // A refused initialise counts: one end for it, one for each initialise after it.
      "O S -1 E I S 0",
      "O I S -1 E -1 E I S 0",
  };
  for (const char *order : orders) {
    SCOPED_TRACE(order);
    Host host(g_module, Stage::kLoaded);
    std::istringstream steps(order);
    std::string step;
    while (steps >> step) {
      SCOPED_TRACE("step " + step);
      if (step == "I") {
        EXPECT_EQ(MireldaHostInitializeModule(host.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
      } else if (step == "O") {
        host.Settings([](MireldaHostSettings &s) { --s.apiVersion; });
        EXPECT_EQ(MireldaHostInitializeModule(host.Get()), MIRELDA_HOST_MODULE_REFUSED);
        host.Settings([](MireldaHostSettings &) {});
      } else if (step == "S") {
        EXPECT_EQ(MireldaHostStartModule(host.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
      } else if (step == "E") {
        EXPECT_EQ(MireldaHostEndModule(host.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
      } else {
        const std::string expected = MireldaCaptureCodeName(std::stoi(step));
        const std::string got = CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME));
        EXPECT_EQ(got.substr(0, got.find(' ')), expected);
      }
    }
    EXPECT_EQ(host.Ledger(), kClean);
  }
}

// A caller that keeps the module's library loaded from one host to the next, as ctypes
// does, holds the module's state across them. Each host must leave it at rest: ended once
// for every initialise it sent, a refused one (O) included, however it lets go of the
// module, so that the next host's initialise binds and its captures succeed.
TEST(EmbeddableHost, EachHostLeavesTheModuleAtRestForTheNext) {
#if defined(_WIN32)
  HMODULE kept = LoadLibraryA(g_module);
#else
  void *kept = dlopen(g_module, RTLD_NOW);
#endif
  ASSERT_NE(kept, nullptr);
  const char *const orders[] = {"O", "O I", "O I S", "I I S", "I S E I"};
  for (const char *order : orders)
    for (const bool unload : {false, true}) {
      SCOPED_TRACE(std::string(order) + (unload ? ", then unloaded" : ", then destroyed"));
      {
        Host first(g_module, Stage::kLoaded);
        std::istringstream steps(order);
        std::string step;
        while (steps >> step) {
          if (step == "O") {
            first.Settings([](MireldaHostSettings &s) { --s.apiVersion; });
            EXPECT_EQ(MireldaHostInitializeModule(first.Get()), MIRELDA_HOST_MODULE_REFUSED);
            EXPECT_NE(std::string(MireldaHostLastError())
                          .find("is below " + std::to_string(MIRELDA_HOST_API_VERSION_MIN) +
                                ", the oldest the module takes"),
                      std::string::npos)
                << MireldaHostLastError();
            first.Settings([](MireldaHostSettings &) {});
          } else if (step == "I") {
            EXPECT_EQ(MireldaHostInitializeModule(first.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
          } else if (step == "S") {
            EXPECT_EQ(MireldaHostStartModule(first.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
          } else if (step == "E") {
            EXPECT_EQ(MireldaHostEndModule(first.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
          }
        }
        if (unload) {
          EXPECT_EQ(MireldaHostUnloadModule(first.Get()), MIRELDA_HOST_OK) << MireldaHostLastError();
        }
        EXPECT_EQ(first.Ledger(), kClean);
      }
      EXPECT_EQ(CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME)), "CAPTURE_NOT_READY 0x0")
          << "the module was left started";
      Host next(g_module);
      EXPECT_EQ(CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME)), "CAPTURE_OK 640x360");
      EXPECT_EQ(next.Ledger(), kClean);
    }
#if defined(_WIN32)
  FreeLibrary(kept);
#else
  dlclose(kept);
#endif
}

// A file beside the module, named as the module is given: by path, or by bare file name.
std::string Beside(const std::string &fileName) {
  const std::string module = g_module;
  const size_t slash = module.find_last_of("/\\");
  return slash == std::string::npos ? fileName : module.substr(0, slash + 1) + fileName;
}

// The host's C interface on this platform's loader and threads: a status and a message.
TEST(EmbeddableHost, BadInputIsAStatusAndAMessage) {
  Host host;
  const std::string library = Beside(
#if defined(_WIN32)
      "mirelda_emulated_host.dll"
#else
      "mirelda_emulated_host.so"
#endif
  );
  ASSERT_EQ(MireldaHostUnloadModule(host.Get()), MIRELDA_HOST_OK);
  const struct {
    std::string path;
    const char *said;
  } loads[] = {
      {Beside("absent_module.xdl64"), "cannot load"},
      {library, "does not export c4d_main, g_maxon and MireldaViewportCapture"},
  };
  for (const auto &load : loads) {
    EXPECT_EQ(MireldaHostLoadModule(host.Get(), load.path.c_str()), MIRELDA_HOST_LOAD_FAILED);
    EXPECT_NE(std::string(MireldaHostLastError()).find(load.said), std::string::npos)
        << MireldaHostLastError();
  }
  EXPECT_EQ(MireldaHostLoadModule(host.Get(), nullptr), MIRELDA_HOST_BAD_ARGUMENT);
  EXPECT_EQ(MireldaHostStartModule(host.Get()), MIRELDA_HOST_NO_MODULE);
  EXPECT_EQ(MireldaHostSetScene(host.Get(), "teapot", 5, 5), MIRELDA_HOST_BAD_ARGUMENT);
  EXPECT_EQ(MireldaHostCreate(nullptr, nullptr), MIRELDA_HOST_BAD_ARGUMENT);
  EXPECT_EQ(MireldaHostSetScene(host.Get(), "checker", 5, 5), MIRELDA_HOST_OK);
  EXPECT_STREQ(MireldaHostLastError(), "") << "a call that succeeds clears the message";

  MireldaHostStatus offThread = MIRELDA_HOST_OK;
  std::string message;
  std::thread other([&] {
    offThread = MireldaHostDestroy(host.Get());
    message = MireldaHostLastError();
  });
  other.join();
  EXPECT_EQ(offThread, MIRELDA_HOST_WRONG_THREAD);
  EXPECT_EQ(message, "MireldaHostDestroy: called off the host's main thread (the thread that created it)");
  EXPECT_STREQ(MireldaHostLastError(), "") << "each thread has its own message";

  ASSERT_EQ(MireldaHostLoadModule(host.Get(), g_module), MIRELDA_HOST_OK) << MireldaHostLastError();
  EXPECT_EQ(MireldaHostLoadModule(host.Get(), g_module), MIRELDA_HOST_MODULE_LOADED);
}

// While the main thread captures, another thread tries every [main-thread] function and
// the module's capture, again and again: each is refused and changes nothing, and the
// main thread's pictures stay whole.
TEST(EmbeddableHost, CallsFromAnotherThreadAreRefusedWhileTheMainThreadCaptures) {
  Host host;
  const std::vector<uint8_t> rgb = RandomPixels(320, 200, 5);
  host.Pixels(rgb, 320, 200);
  const mirelda::ViewportCaller caller = Caller();
  MireldaEmulatedHost *const handle = host.Get();
  MireldaHostSettings settings;
  MireldaHostDefaultSettings(&settings);
  settings.failAlloc = 1; // what the main thread's captures would show, had it been taken
  const uint8_t pixel[3] = {1, 2, 3};
  const struct {
    const char *function;
    std::function<MireldaHostStatus()> call;
  } refused[] = {
      {"MireldaHostUnloadModule", [&] { return MireldaHostUnloadModule(handle); }},
      {"MireldaHostEndModule", [&] { return MireldaHostEndModule(handle); }},
      {"MireldaHostCheckLedger",
       [&] {
         int64_t held = 0, violations = 0;
         const char *report = nullptr;
         return MireldaHostCheckLedger(handle, &held, &violations, &report);
       }},
      {"MireldaHostDestroy", [&] { return MireldaHostDestroy(handle); }},
      {"MireldaHostInitializeModule", [&] { return MireldaHostInitializeModule(handle); }},
      {"MireldaHostStartModule", [&] { return MireldaHostStartModule(handle); }},
      {"MireldaHostLoadModule", [&] { return MireldaHostLoadModule(handle, g_module); }},
      {"MireldaHostSetSettings", [&] { return MireldaHostSetSettings(handle, &settings); }},
      {"MireldaHostGetSettings",
       [&] {
         MireldaHostSettings read = settings;
         return MireldaHostGetSettings(handle, &read);
       }},
      {"MireldaHostSetScene", [&] { return MireldaHostSetScene(handle, "checker", 64, 64); }},
      {"MireldaHostSetSceneFrame", [&] { return MireldaHostSetSceneFrame(handle, "checker", 64, 64, 3); }},
      {"MireldaHostSetPixels", [&] { return MireldaHostSetPixels(handle, pixel, 1, 1); }},
  };

  std::atomic<int> arrived{0};
  std::atomic<bool> mainCapturing{true};
  int rounds = 0;
  std::string firstFault; // written by the other thread only, read after it is joined
  std::thread other([&] {
    arrived.fetch_add(1);
    while (arrived.load() < 2) std::this_thread::yield();
    std::vector<uint8_t> pixels;
    do {
      for (const auto &attempt : refused) {
        const MireldaHostStatus status = attempt.call();
        const std::string message = MireldaHostLastError();
        const std::string said = std::string(attempt.function) + ": called off the host's main thread";
        if (firstFault.empty() && (status != MIRELDA_HOST_WRONG_THREAD || message.rfind(said, 0) != 0))
          firstFault = std::string(attempt.function) + " answered " + std::to_string(status) + ": " + message;
      }
      int32_t width = -1, height = -1;
      const int32_t code = caller.Capture(pixels, 640, width, height);
      if (firstFault.empty() && (code != CAPTURE_NOT_READY || !pixels.empty() || width != 0 || height != 0))
        firstFault = "the capture answered " + std::to_string(code);
      ++rounds;
    } while (mainCapturing.load());
  });
  arrived.fetch_add(1);
  while (arrived.load() < 2) std::this_thread::yield();
  int wrongPictures = 0;
  std::vector<uint8_t> pixels;
  for (int capture = 0; capture < 40; ++capture) {
    int32_t width = -1, height = -1;
    if (caller.Capture(pixels, 640, width, height) != CAPTURE_OK || width != 320 || height != 200 ||
        pixels != rgb)
      ++wrongPictures;
  }
  mainCapturing.store(false);
  other.join();

  EXPECT_EQ(firstFault, "") << "after " << rounds << " rounds";
  EXPECT_EQ(wrongPictures, 0);
  EXPECT_EQ(host.Ledger(), kClean);
  // Still loaded, started and with its own settings and picture: nothing of the other
  // thread's took effect.
  EXPECT_EQ(MireldaHostLoadModule(handle, g_module), MIRELDA_HOST_MODULE_LOADED);
  MireldaHostSettings current;
  current.structSize = sizeof(current);
  ASSERT_EQ(MireldaHostGetSettings(handle, &current), MIRELDA_HOST_OK);
  EXPECT_EQ(current.failAlloc, 0);
  int32_t width = -1, height = -1;
  EXPECT_EQ(caller.Capture(pixels, 640, width, height), CAPTURE_OK);
  EXPECT_TRUE(pixels == rgb);
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirelda_caller_tests MODULE\n");
    return 2;
  }
  g_module = argv[1];
  return RUN_ALL_TESTS();
}

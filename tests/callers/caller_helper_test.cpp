// The C++ caller helper against the module in the embeddable host, reached only through
// the host's C interface and the module's export, as a caller's own tests would be.
// Usage: mirelda_caller_tests MODULE   (Windows: the module's file name, beside this program)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mirelda_emulated_host.h"
#include "mirelda_viewport_caller.hpp"

#include "caller.cpp" // the README's C++ caller

namespace {

const char *g_module = nullptr;

// A host on the calling thread with the module loaded and started.
class Host {
public:
  Host() {
    EXPECT_EQ(MireldaHostCreate(nullptr, &host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    EXPECT_EQ(MireldaHostLoadModule(host_, g_module), MIRELDA_HOST_OK) << MireldaHostLastError();
    EXPECT_EQ(MireldaHostInitializeModule(host_), MIRELDA_HOST_OK) << MireldaHostLastError();
    EXPECT_EQ(MireldaHostStartModule(host_), MIRELDA_HOST_OK) << MireldaHostLastError();
  }
  ~Host() { EXPECT_EQ(MireldaHostDestroy(host_), MIRELDA_HOST_OK) << MireldaHostLastError(); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  MireldaEmulatedHost *Get() const { return host_; }

  void Pixels(const std::vector<uint8_t> &rgb, int32_t width, int32_t height) {
    ASSERT_EQ(MireldaHostSetPixels(host_, rgb.data(), width, height), MIRELDA_HOST_OK) << MireldaHostLastError();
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
      {1920, 1080, 640, 640, 360}, {1080, 1920, 640, 360, 640}, {1000, 999, 500, 500, 499},
      {300, 200, 1280, 300, 200},  {65, 4000, 64, 1, 64},       {1, 1, 64, 1, 1},
      {2560, 1440, 1280, 1280, 720},
  };
  Host host;
  const mirelda::ViewportCaller caller = Caller();
  std::vector<uint8_t> pixels;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.maxSize));
    const std::vector<uint8_t> rgb = RandomPixels(c.width, c.height, static_cast<uint32_t>(c.width * 31 + c.height));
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

  // A module that is not loaded is not found, and a capture without one is not ready.
  for (const char *name : {"absent_module.xdl64", static_cast<const char *>(nullptr)}) {
    const mirelda::ViewportCaller missing = mirelda::ViewportCaller::FromLoadedModule(name);
    EXPECT_FALSE(missing.Valid());
    pixels.assign(3, 1);
    EXPECT_EQ(missing.Capture(pixels, 640, width, height), CAPTURE_NOT_READY);
    EXPECT_TRUE(pixels.empty());
  }
  EXPECT_EQ(mirelda::ViewportCaller(nullptr).Capture(pixels, 640, width, height), CAPTURE_NOT_READY);
}

TEST(ViewportCaller, TheReadmeFeedDeliversFrames) {
  Host host;
  ViewportFeed feed(g_module);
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
    EXPECT_NE(std::string(MireldaHostLastError()).find(load.said), std::string::npos) << MireldaHostLastError();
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

// The emulated host and its loader on their own, as mirelda-host and the tests use them,
// against what a process and a module may do to them: a second host given a library that
// serves one, a thread that got an ended thread's id, a width no line length holds; and
// the pictures it serves: its scenes, frame by frame, and its row reader's conversion of
// its own pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulated_host.h"
#include "fault_plan.h"
#include "loaded_module.h"
#include "scenes.h"
#include "session.h"

namespace mirelda::test {
namespace {

// The module's path spelled another way, which the loader takes for the same library.
std::string Respelled(const std::string &path) {
  const std::filesystem::path given = std::filesystem::u8path(path);
  return (given.parent_path() / "." / given.filename()).u8string();
}

TEST(LoadedModule, ALibraryServesOneHostAtATime) {
  const std::string path = host::DefaultModulePath();
  host::HostSettings settings;
  settings.image = SizedImage(64, 64);
  host::EmulatedHost first(settings), second(settings);
  std::string error;
  host::LoadFailure failure = host::LoadFailure::kFailed;
  std::unique_ptr<host::LoadedModule> held = host::LoadedModule::Load(first, path, error, &failure);
  ASSERT_NE(held, nullptr) << error;
  EXPECT_EQ(failure, host::LoadFailure::kNone);
  ASSERT_TRUE(held->Launch());
  for (const std::string &spelling : {path, Respelled(path)}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(host::LoadedModule::Load(second, spelling, error, &failure), nullptr);
    EXPECT_EQ(failure, host::LoadFailure::kInUse);
    EXPECT_EQ(error, spelling + ": the library is serving another host (loaded as " + path +
                         "); a module library serves one host at a time: unload it there first");
  }
  uint8_t buffer[64 * 64 * 3];
  int32_t width = 0, height = 0;
  EXPECT_EQ(held->Capture()(buffer, sizeof(buffer), 64, &width, &height), CAPTURE_OK);
  EXPECT_EQ(second.CallCount(), 0) << "the refused host was handed to the module";
  EXPECT_EQ(LedgerReport(first), "");

  held.reset();
  std::unique_ptr<host::LoadedModule> taken = host::LoadedModule::Load(second, path, error, &failure);
  ASSERT_NE(taken, nullptr) << error;
  ASSERT_TRUE(taken->Launch());
  EXPECT_EQ(taken->Capture()(buffer, sizeof(buffer), 64, &width, &height), CAPTURE_OK);
  EXPECT_EQ(LedgerReport(second), "");
}

// Hosts on threads of their own loading one library at the same moment: one gets it, the
// others hear that it is in use, until the one that has it lets go.
TEST(LoadedModule, OfHostsLoadingOneLibraryAtOnceOneGetsIt) {
  constexpr int kHosts = 8;
  const std::string path = host::DefaultModulePath();
  std::atomic<bool> go{false};
  std::mutex mutex;
  std::condition_variable allTried;
  int tried = 0, loaded = 0, inUse = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kHosts; ++i)
    threads.emplace_back([&] {
      host::EmulatedHost host;
      while (!go.load()) std::this_thread::yield();
      std::string error;
      host::LoadFailure failure = host::LoadFailure::kNone;
      std::unique_ptr<host::LoadedModule> module = host::LoadedModule::Load(host, path, error, &failure);
      std::unique_lock<std::mutex> lock(mutex);
      loaded += module != nullptr;
      inUse += failure == host::LoadFailure::kInUse;
      if (++tried == kHosts) allTried.notify_all();
      // Held until every host has tried.
      allTried.wait(lock, [&] { return tried == kHosts; });
    });
  go = true;
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(inUse, kHosts - 1);
}

// A thread's id (pthread_t, std::thread::id) may be handed to a thread made after it ended.
// The host's main thread is the one that made it, and no later thread, neither for the
// host's own checks nor for the module's main-thread query.
TEST(EmulatedHost, AThreadMadeAfterTheCreatorEndedIsNotTheMainThread) {
  host::HostSettings settings;
  settings.image = SizedImage(64, 64);
  std::unique_ptr<host::EmulatedHost> host;
  std::unique_ptr<host::LoadedModule> module;
  bool onTheCreator = false;
  std::thread creator([&] {
    host = std::make_unique<host::EmulatedHost>(settings);
    std::string error;
    module = host::LoadedModule::Load(*host, host::DefaultModulePath(), error);
    ASSERT_NE(module, nullptr) << error;
    ASSERT_TRUE(module->Launch());
    onTheCreator = host->OnMainThread();
  });
  creator.join();
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(onTheCreator);
  EXPECT_FALSE(host->OnMainThread());
  // A few rounds: the system hands out an ended thread's id again often, not always.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    bool onMainThread = true;
    int32_t code = CAPTURE_OK;
    std::thread later([&] {
      onMainThread = host->OnMainThread();
      uint8_t buffer[64 * 64 * 3];
      int32_t width = 0, height = 0;
      code = module->Capture()(buffer, sizeof(buffer), 64, &width, &height);
    });
    later.join();
    EXPECT_FALSE(onMainThread);
    EXPECT_EQ(code, CAPTURE_NOT_READY) << "the module's query took a later thread for the main thread";
  }
  module.reset();
}

// 64-bit FNV-1a of a picture's red, green and blue bytes, rows top to bottom.
uint64_t Digest(const host::ViewportImage &image) {
  std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 3);
  uint64_t digest = 14695981039346656037u;
  for (int64_t y = 0; y < image.Height(); ++y) {
    host::ExpectedRgb8Row(image, y, row.data());
    for (const uint8_t byte : row) digest = (digest ^ byte) * 1099511628211u;
  }
  return digest;
}

std::string SceneText(const std::string &name, int64_t width, int64_t height, int64_t frame) {
  return name + " " + std::to_string(width) + "x" + std::to_string(height) + " frame " +
         std::to_string(frame);
}

// Each scene's bytes, pinned: those of frame 0 are the pictures the scenes have always
// served (a caller's saved captures stay right), the others fix what each frame is. The
// same digests on every platform the suite runs on, whether the host draws the picture
// (sizes the module takes) or computes it as it is read (the rest); and the drawn picture
// is the scene's pixel function, row for row.
TEST(Scenes, EachFrameIsTheSameBytesOnEveryPlatform) {
  const struct Case {
    const char *name;
    int64_t width, height, frame;
    uint64_t digest;
  } cases[] = {
      {"viewport", 1920, 1080, 0, 0x16bdeb307fc588feu},
      {"viewport", 641, 359, 0, 0x295a670a98b043bcu},
      {"viewport", 1, 1, 0, 0x444c0719396efaafu},
      {"viewport", 2, 3, 0, 0x123860d85ee9cac3u},
      {"viewport", 8193, 1, 0, 0x7230707319b06ba6u},
      {"viewport", 3, 8192, 0, 0x0ad6bd542cd581deu},
      {"gradient", 1920, 1080, 0, 0xeecfe4e6fb3ff4a1u},
      {"gradient", 641, 359, 0, 0x5df637941b6d54a4u},
      {"gradient", 1, 1, 0, 0xd94c37186c0dbb96u},
      {"gradient", 2, 3, 0, 0x05afbf7c8566833bu},
      {"gradient", 1000, 999, 0, 0x9a960c26d171e3f5u},
      {"gradient", 8193, 1, 0, 0xfa01b36a86292a96u},
      {"gradient", 3, 8192, 0, 0xe4256cc5c6a092beu},
      {"checker", 1920, 1080, 0, 0x6638b02d84ae7925u},
      {"checker", 641, 359, 0, 0xe66d49b0965805d6u},
      {"checker", 1, 1, 0, 0x940a541baba3c1a8u},
      {"checker", 2, 3, 0, 0x5f63f47bd168df63u},
      {"checker", 1000, 999, 0, 0xaf9dd45d18f577edu},
      {"checker", 8193, 1, 0, 0x251a823d5276d1a8u},
      {"checker", 3, 8192, 0, 0x2d9458602e73b325u},
      {"bars", 1920, 1080, 0, 0xd5481456d6f73925u},
      {"bars", 641, 359, 0, 0x64d1927834a7fa3au},
      {"bars", 1, 1, 0, 0xf998341be47bae14u},
      {"bars", 2, 3, 0, 0xfecd6aea144b5c5cu},
      {"bars", 1000, 999, 0, 0xb9679930ca2b2919u},
      {"bars", 8193, 1, 0, 0xa4a7d3bcde751e14u},
      {"bars", 3, 8192, 0, 0x788203f587e8a325u},
      {"viewport", 641, 359, 37, 0x709367383fe7fb3bu},
      {"viewport", 320, 180, host::kLastSceneFrame, 0x3002fd0ef91d2eb1u},
      {"viewport", 97, 61, 1000003, 0x776b6590163c064fu},
      {"gradient", 641, 359, 37, 0xfebdfa10dbc551b4u},
      {"gradient", 320, 180, host::kLastSceneFrame, 0xaa70cf443b68db0du},
      {"gradient", 97, 61, 1000003, 0x5c24408befd75bbdu},
      {"checker", 641, 359, 37, 0xffcbd07d71d5fff2u},
      {"checker", 320, 180, host::kLastSceneFrame, 0x2d625f4b809f9125u},
      {"checker", 97, 61, 1000003, 0xd50ca4814c454024u},
      {"bars", 641, 359, 37, 0xbe741dd660e8fdd4u},
      {"bars", 320, 180, host::kLastSceneFrame, 0xd16b7b7c84e719a5u},
      {"bars", 97, 61, 1000003, 0x24e42fbb4510e3feu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(SceneText(c.name, c.width, c.height, c.frame));
    const std::shared_ptr<host::ViewportImage> scene = host::MakeScene(c.name, c.width, c.height, c.frame);
    ASSERT_NE(scene, nullptr);
    const bool readable =
        c.width <= MIRELDA_CAPTURE_MAX_SOURCE_SIDE && c.height <= MIRELDA_CAPTURE_MAX_SOURCE_SIDE;
    EXPECT_EQ(scene->NativePixels(0) != nullptr, readable) << "drawn only at the sizes the module takes";
    EXPECT_EQ(Digest(*scene), c.digest);
    const host::ComputedImage reference(c.width, c.height,
                                        host::ScenePixels(c.name, c.width, c.height, c.frame));
    std::vector<host::NativePixel> drawn(static_cast<size_t>(c.width)), computed(drawn.size());
    for (int64_t y = 0; y < c.height; ++y) {
      scene->NativeRow(y, 0, c.width, drawn.data());
      reference.NativeRow(y, 0, c.width, computed.data());
      ASSERT_EQ(drawn, computed) << "row " << y;
    }
  }
}

// A picture that moves: whatever the frame, the next one differs in every scene, and the
// same frame asked for again is the same picture.
TEST(Scenes, TwoFramesInARowDiffer) {
  const int64_t frames[] = {0, 1, 15, 19, 20, 39, 47, 48, 95, 96, 1000003, host::kLastSceneFrame - 1};
  for (const std::string &name : host::SceneNames())
    for (const auto &size : {std::pair<int64_t, int64_t>{320, 180}, {97, 61}})
      for (const int64_t frame : frames) {
        SCOPED_TRACE(SceneText(name, size.first, size.second, frame));
        const uint64_t digest = Digest(*host::MakeScene(name, size.first, size.second, frame));
        EXPECT_NE(digest, Digest(*host::MakeScene(name, size.first, size.second, frame + 1)));
        EXPECT_EQ(digest, Digest(*host::MakeScene(name, size.first, size.second, frame)));
      }
  EXPECT_EQ(host::MakeScene("teapot", 64, 64, 1), nullptr);
  EXPECT_FALSE(host::ScenePixels("teapot", 64, 64, 1));
}

// The row reader's conversion of the host's pixels, at every length a vector step and its
// tail can meet and from any start: the bytes of the plain conversion, and not one byte
// written before or past them, though its vector stores reach beyond the pixels they
// convert. (Also run under qemu as processors without AVX2 and without SSSE3.)
TEST(EmulatedHost, NativePixelsConvertToExactlyTheirRgb8Bytes) {
  constexpr uint8_t kUntouched = 0xA5;
  constexpr int64_t kMargin = 64;
  std::mt19937 random(20270101);
  std::vector<host::NativePixel> pixels(200);
  for (host::NativePixel &pixel : pixels) pixel = static_cast<host::NativePixel>(random());
  for (int64_t start = 0; start < 8; ++start)
    for (int64_t count = 0; count <= 120; ++count) {
      SCOPED_TRACE("pixels " + std::to_string(start) + " to " + std::to_string(start + count));
      std::vector<uint8_t> out(static_cast<size_t>(3 * count + 2 * kMargin), kUntouched);
      std::vector<uint8_t> expected = out;
      // The output starts at several places in a vector's width too.
      const int64_t at = kMargin - count % 5;
      for (int64_t i = 0; i < count; ++i) {
        const host::NativePixel pixel = pixels[static_cast<size_t>(start + i)];
        expected[static_cast<size_t>(at + 3 * i)] = static_cast<uint8_t>(pixel >> 16);
        expected[static_cast<size_t>(at + 3 * i + 1)] = static_cast<uint8_t>(pixel >> 8);
        expected[static_cast<size_t>(at + 3 * i + 2)] = static_cast<uint8_t>(pixel);
      }
      host::NativeToRgb8(pixels.data() + start, count, out.data() + at);
      ASSERT_EQ(out, expected);
    }
}

// The line length the host reports for whatever width and alignment the module passes, and
// with the fault settings' shortest and longest lines, exact or refused, never overflowed
// (the asan suite's UndefinedBehaviorSanitizer stops at an overflow).
TEST(EmulatedHost, LineLengthsNeverOverflow) {
  constexpr int64_t kLongest = host::kLongestLineBytes;
  const char kNoLength[] = "GetBytesPerLine given a negative width, or one whose line no 64-bit count holds";
  const struct Case {
    int64_t width, alignmentBits, shortBy, expected;
    bool refused;
  } cases[] = {
      {1920, 1, 0, 5760, false},
      {1, 32, 0, 4, false},
      {INT32_MAX, 1, 0, kLongest, false},
      {INT32_MAX, 1, kLongest, 0, false},
      {INT32_MAX, 1, -kLongest, 2 * kLongest, false},
      {0, 1, kLongest, -kLongest, false},
      {1, INT64_MAX, 0, INT64_MAX / 8 + 1, false},
      {INT64_MAX / 24, 1, 0, INT64_MAX / 24 * 3, false},
      {INT64_MAX / 3, 1, -kLongest, INT64_MAX, false}, // saturated
      {INT64_MAX / 3 + 1, 1, 0, 0, true},
      {INT64_MAX, INT64_MAX, 0, 0, true},
      {-1, 1, 0, 0, true},
      {INT64_MIN, 1, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", alignment " + std::to_string(c.alignmentBits) +
                 ", short by " + std::to_string(c.shortBy));
    host::HostSettings settings;
    if (c.shortBy != 0) settings.faults.Add(host::Fault::ShortLine(c.shortBy));
    host::EmulatedHost host(settings);
    host.SetModuleMayCall(true);
    const HostFunctionTable *table = host.Table();
    const void *format = nullptr;
    ASSERT_EQ(host.Initializer()->Resolve(host.Initializer()->context, HOST_PIXELFORMAT_RGB_U8, &format),
              nullptr);
    table->AddReference(table, format);
    EXPECT_EQ(table->GetBytesPerLine(table, static_cast<const PixelFormatInterface *>(format), c.width,
                                     c.alignmentBits),
              c.expected);
    EXPECT_EQ(host.GetLedger().Violations(),
              c.refused ? std::vector<std::string>{kNoLength} : std::vector<std::string>{});
    table->Release(table, format);
  }
}

} // namespace
} // namespace mirelda::test

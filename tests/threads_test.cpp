// The module and the emulated host with more than one thread at work at once: captures
// refused off the main thread while the main thread captures, two hosts on two threads,
// each with a copy of the module of its own, and readers of one drawn picture at once. The thread sanitizer
// build runs these with every access checked; elsewhere they check that nothing is lost or mixed up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "guarded_buffer.h"
#include "session.h"

namespace mirelda::test {
namespace {

constexpr uint8_t kSentinel = 0xA5;

// Spins until `count` threads have arrived, so that what they do next overlaps.
void ArriveAndWait(std::atomic<int> &arrived, int count) {
  arrived.fetch_add(1);
  while (arrived.load() < count) std::this_thread::yield();
}

TEST(Threads, OffThreadCapturesAreRefusedWhileTheMainThreadCaptures) {
  constexpr int kRounds = 40;
  host::HostSettings settings;
  settings.image = RandomImage(200, 150, 11);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  const std::vector<uint8_t> expected = ReferenceScale(*settings.image, 200, 150);
  const size_t bytes = expected.size();
  host::GuardedBuffer refusedBuffer(bytes, kSentinel);

  std::atomic<int> arrived{0};
  std::atomic<bool> mainCapturing{true};
  int64_t attempts = 0, answeredOtherwise = 0;
  std::thread worker([&] {
    ArriveAndWait(arrived, 2);
    // At least one attempt, however fast the main thread is done.
    do {
      int32_t width = -1, height = -1;
      const int32_t code =
          session.Module().Capture()(refusedBuffer.Data(), static_cast<int32_t>(bytes), 640, &width, &height);
      if (code != CAPTURE_NOT_READY || width != 0 || height != 0) ++answeredOtherwise;
      ++attempts;
    } while (mainCapturing.load());
  });
  ArriveAndWait(arrived, 2);
  int wrongPictures = 0;
  std::vector<uint8_t> pixels(bytes);
  for (int round = 0; round < kRounds; ++round) {
    std::fill(pixels.begin(), pixels.end(), uint8_t{0});
    const CaptureCall call = session.Capture(pixels.data(), static_cast<int32_t>(bytes), 640);
    if (call.code != CAPTURE_OK || call.width != 200 || call.height != 150 || pixels != expected)
      ++wrongPictures;
  }
  mainCapturing.store(false);
  worker.join();

  EXPECT_EQ(wrongPictures, 0);
  EXPECT_EQ(answeredOtherwise, 0) << "of " << attempts << " captures off the main thread";
  const uint8_t *refused = refusedBuffer.Data();
  EXPECT_TRUE(std::all_of(refused, refused + bytes, [](uint8_t b) { return b == kSentinel; }))
      << "a refused capture wrote into its buffer";
  EXPECT_EQ(LedgerReport(session.Host()), "");
  // The format was resolved on the main thread, once; and the host kept every call of
  // both threads: each capture, refused or not, asks first whether it is on the main thread.
  EXPECT_EQ(session.Host().Resolves(), 1);
  const std::vector<host::HostCall> &calls = session.Host().FallibleCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), host::HostCall::IsMainThread), kRounds + attempts);
}

// What one thread's host and copy of the module did, for the test's own thread to check.
struct CopyRun {
  std::string path;
  int64_t width, height;
  uint32_t seed;
  std::string failure; // the first thing that went wrong; "" when nothing did
  int captures = 0;
};

// On the calling thread, which becomes the host's main thread: a host of its own, the
// copy loaded and launched, then capture after capture once the other thread is ready too.
void CaptureWithOwnHost(CopyRun &run, std::atomic<int> &arrived, int rounds) {
  host::HostSettings settings;
  settings.image = RandomImage(run.width, run.height, run.seed);
  host::EmulatedHost emulated(settings);
  std::string error;
  std::unique_ptr<host::LoadedModule> module = host::LoadedModule::Load(emulated, run.path, error);
  const bool launched = module != nullptr && module->Launch();
  ArriveAndWait(arrived, 2); // also when this one failed: the other thread is not kept waiting
  if (!launched) {
    run.failure = module == nullptr ? error : "the copy did not launch";
    return;
  }
  const std::vector<uint8_t> expected = ReferenceScale(*settings.image, run.width, run.height);
  std::vector<uint8_t> pixels(expected.size());
  for (int round = 0; round < rounds && run.failure.empty(); ++round) {
    int32_t width = -1, height = -1;
    const int32_t code =
        module->Capture()(pixels.data(), static_cast<int32_t>(pixels.size()), 640, &width, &height);
    if (code != CAPTURE_OK || width != run.width || height != run.height)
      run.failure = "capture " + std::to_string(round) + " answered " + std::to_string(code);
    else if (pixels != expected)
      run.failure = "capture " + std::to_string(round) + " is not the host's picture";
    ++run.captures;
  }
  module.reset();
  if (run.failure.empty() && emulated.Resolves() != 1)
    run.failure = "resolved the format " + std::to_string(emulated.Resolves()) + " times";
  if (run.failure.empty()) run.failure = LedgerReport(emulated);
}

// Two hosts at once, each on its own thread with its own copy of the module: each copy
// keeps its state in its own globals, and the host library each host's state in that host.
TEST(Threads, TwoHostsWithACopyOfTheModuleEachCaptureAtOnce) {
  namespace fs = std::filesystem;
  // In the test's working folder, which each build tree has for itself.
  const fs::path folder = fs::current_path() / "threads_test_copies";
  fs::create_directories(folder);
  const fs::path module = host::DefaultModulePath();
  CopyRun runs[] = {{"", 320, 200, 21, "", 0}, {"", 97, 61, 22, "", 0}};
  for (int i = 0; i < 2; ++i) {
    runs[i].path = (folder / ("viewport_copy_" + std::to_string(i) + module.extension().string())).string();
    fs::copy_file(module, runs[i].path, fs::copy_options::overwrite_existing);
  }
  constexpr int kRounds = 30;
  std::atomic<int> arrived{0};
  std::thread first([&] { CaptureWithOwnHost(runs[0], arrived, kRounds); });
  std::thread second([&] { CaptureWithOwnHost(runs[1], arrived, kRounds); });
  first.join();
  second.join();
  for (const CopyRun &run : runs) {
    SCOPED_TRACE(run.path);
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.captures, kRounds);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Threads reading one drawn picture at once, each its own way through the rows, as readers
// of a host that does not serialise its calls, or of two hosts given one picture, would:
// each pixel is drawn once, and every reader gets the picture.
TEST(Threads, ReadersOfADrawnPictureAtOnceHaveEachRowDrawnOnce) {
  constexpr int kReaders = 6;
  constexpr int64_t kWidth = 97, kHeight = 64;
  const auto pixel = [](int64_t x, int64_t y) {
    return host::PackNative(static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5),
                            static_cast<uint8_t>(x ^ y));
  };
  std::atomic<int64_t> drawn{0};
  const host::DrawnImage picture(kWidth, kHeight, [&](int64_t x, int64_t y) {
    drawn.fetch_add(1, std::memory_order_relaxed);
    return pixel(x, y);
  });
  std::atomic<int> arrived{0};
  std::vector<int64_t> wrongRows(kReaders, 0);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      ArriveAndWait(arrived, kReaders);
      std::vector<host::NativePixel> row(static_cast<size_t>(kWidth));
      for (int64_t i = 0; i < kHeight; ++i) {
        // Each from a row of its own, every other one upwards, and every other one reading
        // the rows in place rather than copied.
        const int64_t y = (r * 11 + (r % 2 == 0 ? i : kHeight - i)) % kHeight;
        const host::NativePixel *read = row.data();
        if (r % 4 < 2)
          read = picture.NativePixels(y);
        else
          picture.NativeRow(y, 0, kWidth, row.data());
        for (int64_t x = 0; x < kWidth; ++x)
          if (read[x] != pixel(x, y)) {
            ++wrongRows[static_cast<size_t>(r)];
            break;
          }
      }
    });
  for (std::thread &reader : readers) reader.join();
  EXPECT_EQ(wrongRows, std::vector<int64_t>(kReaders, 0));
  EXPECT_EQ(drawn.load(), kWidth * kHeight);
}

} // namespace
} // namespace mirelda::test

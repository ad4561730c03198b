// The emulated host and its loader on their own, as mirelda-host and the tests use them,
// against what a process and a module may do to them: a second host given a library that
// serves one, a thread that got an ended thread's id, a width no line length holds.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated_host.h"
#include "fault_plan.h"
#include "loaded_module.h"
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

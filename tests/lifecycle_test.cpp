// The module as the host sees it: its records in g_maxon and its answers to c4d_main.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#endif

#include "session.h"

#ifndef _WIN32
// A program may export a g_maxon of its own (this one does, through its link options); a
// module must never take it for its own, nor another module's.
extern "C" {
__attribute__((visibility("default"))) ModuleInfo g_maxon = {HOST_MODULE_INFO_VERSION, nullptr, nullptr};
}
#endif

namespace mirelda::test {
namespace {

// The identity file the build compiles in; the loaded records must say the same.
host::ModuleDescription IdentityFile() {
  std::ifstream in(MIRELDA_MODULE_IDENTITY_FILE);
  host::ModuleDescription description;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string keyword, value;
    words >> keyword >> value;
    if (keyword == "module") description.identifier = value;
    if (keyword == "framework") description.dependencies.push_back(value);
  }
  return description;
}

TEST(Lifecycle, RecordsCarryTheIdentityFile) {
  Session session;
  ASSERT_TRUE(session.Loaded());
  const host::ModuleDescription expected = IdentityFile();
  ASSERT_FALSE(expected.identifier.empty());
  ASSERT_EQ(session.Module().Modules().size(), 1u);
  EXPECT_EQ(session.Module().Modules()[0].identifier, expected.identifier);
  EXPECT_EQ(session.Module().Modules()[0].dependencies, expected.dependencies);
}

TEST(Lifecycle, EntryAnswersEachAction) {
  Session session;
  ASSERT_TRUE(session.Loaded());
  struct Answer {
    int32_t action;
    int32_t expected;
  };
  for (const Answer &a : {Answer{C4D_ACTION_QUERY, 5}, Answer{0, -1}, Answer{5, -1}, Answer{7, -1},
                          Answer{-1, -1}, Answer{INT32_MIN, -1}, Answer{INT32_MAX, -1}}) {
    SCOPED_TRACE(a.action);
    EXPECT_EQ(session.Module().Main(a.action), a.expected);
  }
  for (intptr_t id : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, intptr_t{0x7FFFFFFF} + 5}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(session.Module().Main(C4D_ACTION_MESSAGE, reinterpret_cast<void *>(id)), C4D_MAIN_OK);
  }
  // Messages and unknown actions change nothing: the module is still not started.
  uint8_t buffer[64 * 64 * 3];
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_NOT_READY);
  EXPECT_EQ(session.Host().CallCount(), 0);
}

TEST(Lifecycle, NestedInitialiseNeedsAsManyEnds) {
  host::HostSettings settings;
  settings.image = SizedImage(64, 64);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  uint8_t buffer[64 * 64 * 3];
  host::LoadedModule &module = session.Module();
  EXPECT_EQ(module.Initialize(), C4D_MAIN_OK);
  EXPECT_EQ(module.Initialize(), C4D_MAIN_OK);
  EXPECT_EQ(module.Start(), C4D_MAIN_OK);
  EXPECT_EQ(module.End(), C4D_MAIN_OK);
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_OK);
  EXPECT_EQ(module.End(), C4D_MAIN_OK);
  const int64_t calls = session.Host().CallCount();
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_NOT_READY);
  EXPECT_EQ(session.Host().CallCount(), calls) << "an ended module called the host";
  EXPECT_EQ(LedgerReport(session.Host()), "");
}

TEST(Lifecycle, RejectedHostIsNeverCalled) {
  constexpr uint32_t kFullTable = sizeof(HostFunctionTable);
  struct Rejection {
    const char *name;
    int32_t apiVersion;
    bool withPath;
    uint32_t tableSize = kFullTable;
    bool nullTable = false;
  };
  for (const Rejection &r :
       {Rejection{"api 23099", 23099, true}, Rejection{"api 0", 0, true},
        Rejection{"api negative", INT32_MIN, true}, Rejection{"no path", 23100, false},
        Rejection{"table one byte short", 23100, true, kFullTable - 1},
        Rejection{"table size 0", 23100, true, 0}, Rejection{"null table", 23100, true, kFullTable, true}}) {
    SCOPED_TRACE(r.name);
    host::HostSettings settings;
    settings.apiVersion = r.apiVersion;
    settings.tableSize = r.tableSize;
    settings.image = SizedImage(64, 64);
    Session session(settings);
    ASSERT_TRUE(session.Loaded());
    char path[] = "mirelda_viewport";
    HostFunctionTable *table =
        r.nullTable ? nullptr : const_cast<HostFunctionTable *>(session.Host().Table());
    EXPECT_EQ(session.Module().Main(C4D_ACTION_INITIALIZE, table, nullptr, r.withPath ? path : nullptr),
              C4D_MAIN_UNSUPPORTED_HOST);
    EXPECT_EQ(session.Module().Start(), C4D_MAIN_OK);
    uint8_t buffer[64 * 64 * 3];
    EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_NOT_READY);
    EXPECT_EQ(session.Host().CallCount(), 0);
  }
}

TEST(Lifecycle, NewestHostVersionIsAccepted) {
  host::HostSettings settings;
  settings.apiVersion = INT32_MAX;
  settings.image = SizedImage(64, 64);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  session.Launch();
  uint8_t buffer[64 * 64 * 3];
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_OK);
}

TEST(Lifecycle, StartWithoutInitialiseNeverCallsTheHost) {
  Session session;
  ASSERT_TRUE(session.Loaded());
  EXPECT_EQ(session.Module().Start(), C4D_MAIN_OK);
  uint8_t buffer[64 * 64 * 3];
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_NOT_READY);
  EXPECT_EQ(session.Host().CallCount(), 0);
}

TEST(Lifecycle, EndsWithoutInitialiseDoNotBlockALaterOne) {
  host::HostSettings settings;
  settings.image = SizedImage(64, 64);
  Session session(settings);
  ASSERT_TRUE(session.Loaded());
  EXPECT_EQ(session.Module().End(), C4D_MAIN_OK);
  EXPECT_EQ(session.Module().End(), C4D_MAIN_OK);
  session.Launch();
  uint8_t buffer[64 * 64 * 3];
  EXPECT_EQ(session.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_OK);
  EXPECT_EQ(LedgerReport(session.Host()), "");
}

TEST(Lifecycle, AReloadedModuleStartsOver) {
  host::HostSettings settings;
  settings.image = SizedImage(64, 64);
  uint8_t buffer[64 * 64 * 3];
  {
    Session first(settings);
    ASSERT_TRUE(first.Loaded());
    first.Launch();
    EXPECT_EQ(first.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_OK);
  }
  Session second(settings);
  ASSERT_TRUE(second.Loaded());
  EXPECT_EQ(second.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_NOT_READY);
  second.Launch();
  // The pixel format is resolved again through the new host, not reused from the old one.
  EXPECT_EQ(second.Capture(buffer, sizeof(buffer), 64).code, CAPTURE_OK);
  EXPECT_EQ(LedgerReport(second.Host()), "");
}

#ifndef _WIN32
// Two copies of the module under their own file names, both with their symbols global, as
// two plug-ins of this kind end up in one host: each keeps its own record, its own
// initialiser and its own host.
TEST(Lifecycle, CopiesLoadedWithGlobalSymbolsKeepToThemselves) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / ("mirelda_copies_" + std::to_string(getpid()));
  fs::create_directories(folder);
  struct Copy {
    std::string path;
    void *global = nullptr;
    std::unique_ptr<host::EmulatedHost> host;
    std::unique_ptr<host::LoadedModule> module;
  } copies[2];
  for (int i = 0; i < 2; ++i) {
    Copy &copy = copies[i];
    copy.path = (folder / ("viewport_copy_" + std::to_string(i) + ".so")).string();
    fs::copy_file(host::DefaultModulePath(), copy.path, fs::copy_options::overwrite_existing);
    copy.global = dlopen(copy.path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(copy.global, nullptr) << dlerror();
  }
  for (Copy &copy : copies) {
    host::HostSettings settings;
    settings.image = SizedImage(64, 64);
    copy.host = std::make_unique<host::EmulatedHost>(settings);
    std::string error;
    // Loaded again by the host: the same library, its symbols still global.
    copy.module = host::LoadedModule::Load(*copy.host, copy.path, error);
    ASSERT_NE(copy.module, nullptr) << error;
    ASSERT_EQ(copy.module->Modules().size(), 1u);
    ASSERT_TRUE(copy.module->Launch());
  }
  const auto *first = static_cast<const ModuleInfo *>(dlsym(copies[0].global, "g_maxon"));
  const auto *second = static_cast<const ModuleInfo *>(dlsym(copies[1].global, "g_maxon"));
  ASSERT_NE(first, second);
  ASSERT_NE(first->modules, nullptr);
  ASSERT_NE(second->modules, nullptr);
  EXPECT_NE(first->modules, second->modules);
  EXPECT_EQ(first->modules->next, nullptr);
  EXPECT_EQ(second->modules->next, nullptr);
  EXPECT_EQ(g_maxon.modules, nullptr);
  EXPECT_EQ(g_maxon.initializer, nullptr);

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    host::EmulatedHost &other = *copies[1 - i].host;
    const int64_t otherCalls = other.CallCount();
    uint8_t buffer[64 * 64 * 3];
    int32_t width = 0, height = 0;
    EXPECT_EQ(copies[i].module->Capture()(buffer, sizeof(buffer), 64, &width, &height), CAPTURE_OK);
    EXPECT_EQ(copies[i].host->Resolves(), 1);
    EXPECT_EQ(LedgerReport(*copies[i].host), "");
    EXPECT_EQ(other.CallCount(), otherCalls) << "a copy called the other copy's host";
  }
  for (Copy &copy : copies) {
    copy.module.reset();
    dlclose(copy.global);
  }
  fs::remove_all(folder);
}
#endif

} // namespace
} // namespace mirelda::test

namespace mirelda::test {
namespace {

// A lifecycle as a list of steps: I initialise, O initialise as an old host (API 23000),
// P initialise without a module path, S start, E end, M a message, U an unknown action,
// R and a number: how often the host has resolved the RGB8 format so far, and a number:
// a capture that must return that code.
struct Order {
  const char *steps;
};

const Order kOrders[] = {
    {"-1"},
    {"I -1 S 0 E -1"},
    {"I I S E 0 E -1"},
    {"S -1 I 0"},
    {"I S E E -1 I -1 S 0"},
    {"E E S -1 I 0 E -1"},
    {"O -1 S -1 E I S 0"},
    {"O O S -1"},
    // A refused initialise still counts: the next one is nested and binds nothing, until
    // as many ends as initialises bring the count back to zero.
    {"O I S -1 E -1 E I S 0"},
    {"P S -1"},
    {"M U I S M U 0 M 0"},
    {"I S E S -1"},
    {"I S 0 0 E -1 -1 I S 0"},
    // The format is resolved once per bound table: again only after a new outermost
    // initialise.
    {"I S R0 0 0 0 R1 E I S R1 0 0 R2"},
    {"I S 0 I 0 E 0 R1"},
};

TEST(Lifecycle, OrdersOfEntryCallsAndCaptures) {
  for (const Order &order : kOrders) {
    SCOPED_TRACE(order.steps);
    host::HostSettings settings;
    settings.image = SizedImage(100, 80);
    Session session(settings);
    ASSERT_TRUE(session.Loaded());
    host::LoadedModule &module = session.Module();
    char path[] = "mirelda_viewport";
    auto initialise = [&](int32_t apiVersion, char *modulePath) {
      session.Host().Settings().apiVersion = apiVersion;
      return module.Main(C4D_ACTION_INITIALIZE, const_cast<HostFunctionTable *>(session.Host().Table()),
                         nullptr, modulePath);
    };
    std::istringstream steps(order.steps);
    std::string step;
    while (steps >> step) {
      SCOPED_TRACE("step " + step);
      if (step == "I")
        EXPECT_EQ(initialise(23100, path), C4D_MAIN_OK);
      else if (step == "O")
        initialise(23000, path); // -3 when outermost, 1 when nested
      else if (step == "P")
        EXPECT_EQ(initialise(23100, nullptr), C4D_MAIN_UNSUPPORTED_HOST);
      else if (step == "S")
        EXPECT_EQ(module.Start(), C4D_MAIN_OK);
      else if (step == "E")
        EXPECT_EQ(module.End(), C4D_MAIN_OK);
      else if (step == "M")
        EXPECT_EQ(module.Main(C4D_ACTION_MESSAGE, reinterpret_cast<void *>(intptr_t{42})), C4D_MAIN_OK);
      else if (step == "U")
        EXPECT_EQ(module.Main(99), C4D_MAIN_UNKNOWN_ACTION);
      else if (step[0] == 'R')
        EXPECT_EQ(session.Host().Resolves(), std::stoi(step.substr(1)));
      else {
        const int32_t expected = std::stoi(step);
        const int64_t callsBefore = session.Host().CallCount();
        uint8_t buffer[100 * 80 * 3];
        const CaptureCall call = session.Capture(buffer, sizeof(buffer), 640);
        EXPECT_EQ(call.code, expected);
        if (expected == CAPTURE_NOT_READY) {
          EXPECT_EQ(session.Host().CallCount(), callsBefore) << "a module that is not ready called the host";
        }
      }
    }
    EXPECT_EQ(LedgerReport(session.Host()), "");
  }
}

} // namespace
} // namespace mirelda::test

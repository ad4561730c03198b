// The module as the host sees it: its records in g_maxon and its answers to c4d_main.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

// A lifecycle as a list of steps, from a new host with the module freshly loaded into it:
//   I          initialise (API 23100, the module's path), answered 1; I and a number: as a
//              host of that API version, answered 1
//   X and a number   initialise as a host of that API version, refused (-3)
//   O          initialise as an old host (API 23000), whatever the answer: -3 when
//              outermost, 1 when nested
//   P          initialise without a module path, refused (-3)
//   N          initialise without a function table, refused (-3)
//   S, E       start, end, answered 1
//   M          a message (id 42), answered 1; M and a number: with that id
//   U          an unknown action (99), answered -1; U and a number: that action
//   Q          the query, answered 5
//   L          the module unloaded, its host's ledger clean, and loaded again into a new host
//   R, C and a number   how often the host has resolved the RGB8 format so far, how many
//              calls it has served so far
//   a number   a capture that must return that code; one that returns -1 calls nothing
// After the last step the host's ledger must be clean.
struct Order {
  const char *steps;
  // The structSize the host's function table carries.
  uint32_t tableSize = sizeof(HostFunctionTable);
};

constexpr uint32_t kFullTable = sizeof(HostFunctionTable);

const Order kOrders[] = {
    {"-1"},
    {"I -1 S 0 E -1"},
    // Nested initialises need as many ends; only the last end stops the module.
    {"I I S E 0 E -1"},
    // A start without an initialise never calls the host.
    {"S -1 C0 I 0"},
    {"I S E E -1 I -1 S 0"},
    {"E E S -1 I 0 E -1"},
    // Ends without an initialise do not block a later one.
    {"E E I S 0"},
    {"O -1 S -1 E I S 0"},
    {"O O S -1"},
    // A refused initialise still counts: the next one is nested and binds nothing, until
    // as many ends as initialises bring the count back to zero.
    {"O I S -1 E -1 E I S 0"},
    // A host the module refuses is never called, whatever it lacks: a recent enough API
    // version, the module's path, a whole function table, any table at all.
    {"X23099 S -1 C0"},
    {"X0 S -1 C0"},
    {"X-2147483648 S -1 C0"},
    {"P S -1 C0"},
    {"X23100 S -1 C0", kFullTable - 1},
    {"X23100 S -1 C0", 0},
    {"N S -1 C0"},
    // The newest API version there can be is taken.
    {"I2147483647 S 0"},
    // The entry's answer to each action: messages and unknown actions change nothing, and
    // the module is still not started.
    {"Q U0 U5 U7 U-1 U-2147483648 U2147483647 M0 M1 M-1 M2147483652 -1 C0"},
    {"M U I S M U 0 M 0"},
    {"I S E S -1"},
    {"I S 0 0 E -1 -1 I S 0"},
    // The format is resolved once per bound table: again only after a new outermost
    // initialise.
    {"I S R0 0 0 0 R1 E I S R1 0 0 R2"},
    {"I S 0 I 0 E 0 R1"},
    // A reloaded module starts over, and resolves the format again through its new host.
    {"I S 0 R1 L -1 I S 0 R1"},
};

TEST(Lifecycle, OrdersOfEntryCallsAndCaptures) {
  for (const Order &order : kOrders) {
    SCOPED_TRACE(
        std::string(order.steps) +
        (order.tableSize == kFullTable ? "" : ", a table of " + std::to_string(order.tableSize) + " bytes"));
    host::HostSettings settings;
    settings.image = SizedImage(100, 80);
    settings.tableSize = order.tableSize;
    auto session = std::make_unique<Session>(settings);
    ASSERT_TRUE(session->Loaded());
    std::istringstream steps(order.steps);
    std::string step;
    while (steps >> step) {
      SCOPED_TRACE("step " + step);
      host::LoadedModule &module = session->Module();
      const bool numbered = step.size() > 1;
      const auto number = [&] { return std::stoll(step.substr(1)); };
      char *path = const_cast<char *>(module.Path().c_str());
      if (step[0] == 'I')
        EXPECT_EQ(module.InitializeAs(numbered ? static_cast<int32_t>(number()) : 23100, true), C4D_MAIN_OK);
      else if (step[0] == 'X')
        EXPECT_EQ(module.InitializeAs(static_cast<int32_t>(number()), true), C4D_MAIN_UNSUPPORTED_HOST);
      else if (step == "O")
        module.InitializeAs(23000, true);
      else if (step == "P")
        EXPECT_EQ(module.InitializeAs(23100, false), C4D_MAIN_UNSUPPORTED_HOST);
      else if (step == "N")
        EXPECT_EQ(module.Main(C4D_ACTION_INITIALIZE, nullptr, nullptr, path), C4D_MAIN_UNSUPPORTED_HOST);
      else if (step == "S")
        EXPECT_EQ(module.Start(), C4D_MAIN_OK);
      else if (step == "E")
        EXPECT_EQ(module.End(), C4D_MAIN_OK);
      else if (step[0] == 'M')
        EXPECT_EQ(module.Main(C4D_ACTION_MESSAGE,
                              reinterpret_cast<void *>(static_cast<intptr_t>(numbered ? number() : 42))),
                  C4D_MAIN_OK);
      else if (step[0] == 'U')
        EXPECT_EQ(module.Main(numbered ? static_cast<int32_t>(number()) : 99), C4D_MAIN_UNKNOWN_ACTION);
      else if (step == "Q")
        EXPECT_EQ(module.Main(C4D_ACTION_QUERY), C4D_MAIN_QUERY_ANSWER);
      else if (step == "L") {
        EXPECT_EQ(LedgerReport(session->Host()), "");
        session.reset(); // unloaded before the new host loads it: a library serves one host
        session = std::make_unique<Session>(settings);
        ASSERT_TRUE(session->Loaded());
      } else if (step[0] == 'R')
        EXPECT_EQ(session->Host().Resolves(), number());
      else if (step[0] == 'C')
        EXPECT_EQ(session->Host().CallCount(), number());
      else {
        const int32_t expected = std::stoi(step);
        const int64_t callsBefore = session->Host().CallCount();
        uint8_t buffer[100 * 80 * 3];
        const CaptureCall call = session->Capture(buffer, sizeof(buffer), 640);
        EXPECT_EQ(call.code, expected);
        if (expected == CAPTURE_NOT_READY) {
          EXPECT_EQ(session->Host().CallCount(), callsBefore) << "a module that is not ready called the host";
        }
      }
    }
    EXPECT_EQ(LedgerReport(session->Host()), "");
  }
}

} // namespace
} // namespace mirelda::test

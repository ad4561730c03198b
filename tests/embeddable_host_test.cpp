// The embeddable host's C interface against what a careless caller or a broken module does
// to it: a library loaded by a second host, a malformed g_maxon, a destroyed host's handle,
// settings outside their meaning or a scene's frame outside its range, a thread that came
// after the creating one, a path that is not ASCII. Each must come back as a status and a
// message, and leave a live host as it was; nothing crashes (the asan suite runs it too).
// Usage: mirelda_embeddable_host_tests MODULE   (Windows: the module's file name, beside
// this program). The crafted modules are beside the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "host_abi/module_info.h"
#include "mirelda_emulated_host.h"
#include "mirelda_viewport_find.h"
#include "module_info_bounds.h"
#include "capture_through.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

const char *g_module = nullptr;

const char kClean[] = "0 held, 0 broken\n";
const char kNotAHost[] = "not a host this library made, or one already destroyed";

std::string LastError() { return MireldaHostLastError(); }

// A host made on the calling thread and destroyed with the scope.
class Host {
public:
  explicit Host(const MireldaHostSettings *settings = nullptr) {
    EXPECT_EQ(MireldaHostCreate(settings, &host_), MIRELDA_HOST_OK) << LastError();
  }
  ~Host() {
    if (host_ != nullptr) {
      EXPECT_EQ(MireldaHostDestroy(host_), MIRELDA_HOST_OK) << LastError();
    }
  }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  MireldaEmulatedHost *Get() const { return host_; }

  // Load, initialise and start, as a host does at launch.
  void Launch(const std::string &module = g_module) {
    ASSERT_EQ(MireldaHostLoadModule(host_, module.c_str()), MIRELDA_HOST_OK) << LastError();
    ASSERT_EQ(MireldaHostInitializeModule(host_), MIRELDA_HOST_OK) << LastError();
    ASSERT_EQ(MireldaHostStartModule(host_), MIRELDA_HOST_OK) << LastError();
  }

  MireldaHostSettings Settings() const {
    MireldaHostSettings settings{};
    settings.structSize = sizeof(settings);
    EXPECT_EQ(MireldaHostGetSettings(host_, &settings), MIRELDA_HOST_OK) << LastError();
    return settings;
  }

  // "0 held, 0 broken\n" when the module holds nothing and broke no rule.
  std::string Ledger() const {
    int64_t held = -1, violations = -1;
    const char *report = nullptr;
    EXPECT_EQ(MireldaHostCheckLedger(host_, &held, &violations, &report), MIRELDA_HOST_OK) << LastError();
    return std::to_string(held) + " held, " + std::to_string(violations) + " broken\n" +
           (report ? report : "");
  }

private:
  MireldaEmulatedHost *host_ = nullptr;
};

MireldaHostSettings Defaults() {
  MireldaHostSettings settings;
  MireldaHostDefaultSettings(&settings);
  return settings;
}

std::string SettingsText(const MireldaHostSettings &s) {
  return "api " + std::to_string(s.apiVersion) + ", document " + std::to_string(s.hasDocument) + ", view " +
         std::to_string(s.hasView) + ", image " + std::to_string(s.hasImage) + ", faults " +
         std::to_string(s.failFormat) + std::to_string(s.failHandler) + std::to_string(s.failAlloc) +
         ", row " + std::to_string(s.failRow) + ", short by " + std::to_string(s.lineShortBy);
}

// One capture through the export of the loaded module: its code, and the output size.
std::string Capture() { return CaptureThrough(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME)); }

// A file beside the module, named as the module is given: by path, or by bare file name.
std::string Beside(const std::string &fileName) {
  const std::string module = g_module;
  const size_t slash = module.find_last_of("/\\");
  return slash == std::string::npos ? fileName : module.substr(0, slash + 1) + fileName;
}

#if defined(_WIN32)
std::string Utf8(const std::wstring &wide) {
  const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string text(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), count, nullptr,
                      nullptr);
  return text;
}
#endif

// The module's file on disk, for copying.
fs::path ModuleFile() {
#if defined(_WIN32)
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  return fs::path(program).parent_path() / fs::u8path(g_module);
#else
  return fs::u8path(g_module);
#endif
}

// Other ways of naming the loaded module's library that the loader takes for the same one.
std::vector<std::string> OtherSpellingsOfTheModule(const ScratchFolder &scratch) {
  std::vector<std::string> spellings;
#if defined(_WIN32)
  // Its full path, as the loader has it, and its name in capitals: Windows' names ignore case.
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(GetModuleHandleA(g_module), path.data(), static_cast<DWORD>(path.size())));
  spellings.push_back(Utf8(path));
  std::string upper = g_module;
  for (char &c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  spellings.push_back(upper);
  (void)scratch;
#else
  // Through a "." folder, and through a link of another name in another folder.
  const fs::path module = ModuleFile();
  spellings.push_back((module.parent_path() / "." / module.filename()).string());
  const fs::path link = scratch.Path() / "another_name.so";
  fs::create_symlink(fs::absolute(module), link);
  spellings.push_back(link.string());
#endif
  return spellings;
}

// Two hosts given one library would both hand it their tables, and the module, which keeps
// one host in its globals, would call a freed one once the other was destroyed. The second
// is refused, however it names the library, and the first goes on as before.
TEST(EmbeddableHost, ALibraryServesOneHostAtATime) {
  const ScratchFolder scratch("mirelda_in_use");
  Host first;
  first.Launch();
  ASSERT_EQ(Capture(), "CAPTURE_OK 640x360");
  std::vector<std::string> spellings = OtherSpellingsOfTheModule(scratch);
  spellings.insert(spellings.begin(), g_module);
  {
    Host second;
    for (const std::string &path : spellings) {
      SCOPED_TRACE(path);
      EXPECT_EQ(MireldaHostLoadModule(second.Get(), path.c_str()), MIRELDA_HOST_MODULE_IN_USE);
      EXPECT_EQ(LastError(), "MireldaHostLoadModule: " + path +
                                 ": the library is serving another host (loaded as " + g_module +
                                 "); a module library serves one host at a time: unload it there first");
      EXPECT_EQ(MireldaHostStartModule(second.Get()), MIRELDA_HOST_NO_MODULE);
      EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
    }
  }
  // The refused host is gone, and took nothing of the first one's module with it.
  EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
  EXPECT_EQ(first.Ledger(), kClean);

  // Once the first host has let go of it, another host takes it, and the first is refused.
  ASSERT_EQ(MireldaHostUnloadModule(first.Get()), MIRELDA_HOST_OK);
  Host third;
  third.Launch(spellings[1]); // a name the finder knows the module by on every system
  EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
  EXPECT_EQ(MireldaHostLoadModule(first.Get(), g_module), MIRELDA_HOST_MODULE_IN_USE);
  EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
  EXPECT_EQ(third.Ledger(), kClean);
}

// Libraries that export what a module exports, each with its g_maxon broken in one way
// (tests/crafted_modules/crafted_module.c); the first two are whole, at the bounds, so that
// it is the break that is refused. Each refusal names the field.
TEST(EmbeddableHost, AMalformedModuleRecordIsRefusedNamingTheField) {
  const std::string bound = std::to_string(MIRELDA_MODULE_TEXT_BYTES_MAX);
  const std::string records = std::to_string(MIRELDA_MODULE_RECORDS_MAX);
  const std::string dependencies = std::to_string(MIRELDA_MODULE_DEPENDENCIES_MAX);
  const struct Case {
    const char *name;
    std::string said; // "": loaded
  } cases[] = {
      {"well_formed", ""},
      {"at_the_bounds", ""},
      {"wrong_version", "g_maxon.version is 23003, the host reads 23004"},
      {"no_record", "g_maxon.modules is null"},
      {"too_many_records", "g_maxon lists more than " + records + " records"},
      {"looping_records", "g_maxon record 1: next points back to record 0, so the list never ends"},
      {"record_pointing_at_itself", "g_maxon record 0: next points back to record 0"},
      {"short_record", "g_maxon record 1: structSize is 8, less than the " +
                           std::to_string(sizeof(ModuleRecord)) + " bytes of a record"},
      {"null_identifier", "g_maxon record 1: identifier is null"},
      {"empty_identifier", "g_maxon record 1: identifier is empty"},
      {"unterminated_identifier",
       "g_maxon record 1: identifier has no NUL within its first " + bound + " bytes"},
      {"null_dependency_array", "g_maxon record 1: dependencies is null, with a dependencyCount of 2"},
      {"huge_dependency_count",
       "g_maxon record 1: dependencyCount is 2147483647; it takes 0 to " + dependencies},
      {"dependencies_past_the_bound",
       "g_maxon record 1: dependencyCount is 65; it takes 0 to " + dependencies},
      {"negative_dependency_count", "g_maxon record 1: dependencyCount is -1; it takes 0 to " + dependencies},
      {"null_dependency", "g_maxon record 1: dependencies[1] is null"},
      {"unterminated_dependency",
       "g_maxon record 1: dependencies[0] has no NUL within its first " + bound + " bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    const std::string path = Beside(std::string("mirelda_crafted_") + c.name + MIRELDA_CRAFTED_SUFFIX);
    const MireldaHostStatus status = MireldaHostLoadModule(host.Get(), path.c_str());
    const std::string message = LastError();
    if (c.said.empty()) {
      EXPECT_EQ(status, MIRELDA_HOST_OK) << message;
      EXPECT_EQ(MireldaHostUnloadModule(host.Get()), MIRELDA_HOST_OK) << LastError();
      continue;
    }
    EXPECT_EQ(status, MIRELDA_HOST_LOAD_FAILED) << message;
    EXPECT_EQ(message.rfind("MireldaHostLoadModule: " + path + ": " + c.said, 0), 0u) << message;
    EXPECT_EQ(MireldaHostStartModule(host.Get()), MIRELDA_HOST_NO_MODULE)
        << "a refused library is not loaded";
  }
  // Nothing of them stays: the module loads and captures as ever.
  Host host;
  host.Launch();
  EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
  EXPECT_EQ(host.Ledger(), kClean);
}

// The pixels of one capture at maxSize 64 through the loaded module's export; none when it
// fails.
std::vector<uint8_t> CapturedPixels() {
  const MireldaViewportCaptureFn capture = MireldaFindCapture(MIRELDA_MODULE_FILE_NAME);
  std::vector<uint8_t> buffer(static_cast<size_t>(MIRELDA_CAPTURE_BUFFER_BYTES(64)));
  int32_t width = 0, height = 0;
  if (capture == nullptr ||
      capture(buffer.data(), static_cast<int32_t>(buffer.size()), 64, &width, &height) != CAPTURE_OK)
    return {};
  buffer.resize(static_cast<size_t>(width) * height * 3);
  return buffer;
}

// A scene's frame: frame 0 is the picture MireldaHostSetScene sets, the next one another;
// a frame outside its range, an unknown scene or none is refused, with the range or the
// names, and the picture stays the one set before.
TEST(EmbeddableHost, SceneFramesMoveThePictureAndOnesOutsideTheirRangeAreRefused) {
  Host host;
  host.Launch();
  ASSERT_EQ(MireldaHostSetScene(host.Get(), "viewport", 320, 180), MIRELDA_HOST_OK) << LastError();
  const std::vector<uint8_t> still = CapturedPixels();
  ASSERT_EQ(still.size(), size_t{64 * 36 * 3});
  ASSERT_EQ(MireldaHostSetSceneFrame(host.Get(), "viewport", 320, 180, 0), MIRELDA_HOST_OK) << LastError();
  EXPECT_EQ(CapturedPixels(), still);
  ASSERT_EQ(MireldaHostSetSceneFrame(host.Get(), "viewport", 320, 180, INT32_MAX), MIRELDA_HOST_OK)
      << LastError();
  ASSERT_EQ(MireldaHostSetSceneFrame(host.Get(), "viewport", 320, 180, 1), MIRELDA_HOST_OK) << LastError();
  const std::vector<uint8_t> moved = CapturedPixels();
  ASSERT_EQ(moved.size(), still.size());
  EXPECT_NE(moved, still);

  const std::string range = "; it takes 0 to 2147483647";
  const struct {
    const char *name;
    int64_t frame;
    std::string said;
  } refused[] = {
      {"viewport", -1, "frame is -1" + range},
      {"viewport", int64_t{INT32_MAX} + 1, "frame is 2147483648" + range},
      {"viewport", INT64_MIN, "frame is -9223372036854775808" + range},
      {"viewport", INT64_MAX, "frame is 9223372036854775807" + range},
      {"teapot", 1, "unknown scene \"teapot\" (known: viewport, gradient, checker, bars)"},
      {nullptr, 1, "no scene name given"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(MireldaHostSetSceneFrame(host.Get(), c.name, 64, 64, c.frame), MIRELDA_HOST_BAD_ARGUMENT);
    EXPECT_EQ(LastError(), "MireldaHostSetSceneFrame: " + c.said);
    EXPECT_EQ(CapturedPixels(), moved) << "a refused scene changed the picture";
  }
  EXPECT_EQ(host.Ledger(), kClean);
}

// A destroyed host's handle, whatever the allocator does with the memory it named, is no
// handle of a host made after it: every function refuses it and the new host goes on.
TEST(EmbeddableHost, ADestroyedHostsHandleNeverReachesALaterHost) {
  MireldaHostSettings settings = Defaults();
  settings.failRow = 100000; // never reached: captures succeed, and the settings are its own
  settings.apiVersion += 1;
  MireldaHostSettings other = Defaults();
  other.hasView = 0;
  const uint8_t pixel[3] = {1, 2, 3};
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MireldaEmulatedHost *stale = nullptr;
    ASSERT_EQ(MireldaHostCreate(nullptr, &stale), MIRELDA_HOST_OK);
    ASSERT_EQ(MireldaHostDestroy(stale), MIRELDA_HOST_OK);
    Host live(&settings);
    live.Launch();

    MireldaHostSettings read = Defaults();
    int64_t held = 0, violations = 0;
    const char *report = nullptr;
    const std::vector<std::pair<const char *, std::function<MireldaHostStatus()>>> calls = {
        {"SetSettings", [&] { return MireldaHostSetSettings(stale, &other); }},
        {"GetSettings", [&] { return MireldaHostGetSettings(stale, &read); }},
        {"SetScene", [&] { return MireldaHostSetScene(stale, "checker", 5, 5); }},
        {"SetSceneFrame", [&] { return MireldaHostSetSceneFrame(stale, "checker", 5, 5, 1); }},
        {"SetPixels", [&] { return MireldaHostSetPixels(stale, pixel, 1, 1); }},
        {"LoadModule", [&] { return MireldaHostLoadModule(stale, g_module); }},
        {"InitializeModule", [&] { return MireldaHostInitializeModule(stale); }},
        {"StartModule", [&] { return MireldaHostStartModule(stale); }},
        {"EndModule", [&] { return MireldaHostEndModule(stale); }},
        {"UnloadModule", [&] { return MireldaHostUnloadModule(stale); }},
        {"CheckLedger", [&] { return MireldaHostCheckLedger(stale, &held, &violations, &report); }},
        {"Destroy", [&] { return MireldaHostDestroy(stale); }},
    };
    for (const auto &call : calls) {
      SCOPED_TRACE(call.first);
      EXPECT_EQ(call.second(), MIRELDA_HOST_BAD_ARGUMENT);
      EXPECT_NE(LastError().find(kNotAHost), std::string::npos) << LastError();
    }
    EXPECT_EQ(SettingsText(live.Settings()), SettingsText(settings));
    EXPECT_EQ(Capture(), "CAPTURE_OK 640x360") << "the live host lost its picture or its module";
    EXPECT_EQ(MireldaHostLoadModule(live.Get(), g_module), MIRELDA_HOST_MODULE_LOADED);
    EXPECT_EQ(live.Ledger(), kClean);
  }
}

// Settings a field gives no meaning to are refused, naming the field and its range, rather
// than taken as something else; nothing changes then, and a refused create makes no host.
TEST(EmbeddableHost, SettingsOutsideTheirRangesAreRefusedAndChangeNothing) {
  constexpr int64_t kLongestLine = int64_t{INT32_MAX} * 3;
  const std::string failRowRange = "it takes -1 (none) or 0 to 2147483647";
  const std::string lineRange = "it takes -6442450941 to 6442450941 (0: none)";
  const struct Case {
    const char *field;
    int64_t MireldaHostSettings::*member;
    int64_t value;
    const char *range; // null: accepted
  } cases[] = {
      {"failRow", &MireldaHostSettings::failRow, -1, nullptr},
      {"failRow", &MireldaHostSettings::failRow, 0, nullptr},
      {"failRow", &MireldaHostSettings::failRow, INT32_MAX, nullptr},
      {"failRow", &MireldaHostSettings::failRow, -2, failRowRange.c_str()},
      {"failRow", &MireldaHostSettings::failRow, INT64_MIN, failRowRange.c_str()},
      {"failRow", &MireldaHostSettings::failRow, int64_t{INT32_MAX} + 1, failRowRange.c_str()},
      {"failRow", &MireldaHostSettings::failRow, INT64_MAX, failRowRange.c_str()},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, kLongestLine, nullptr},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, -kLongestLine, nullptr},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, kLongestLine + 1, lineRange.c_str()},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, -kLongestLine - 1, lineRange.c_str()},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, INT64_MIN, lineRange.c_str()},
      {"lineShortBy", &MireldaHostSettings::lineShortBy, INT64_MAX, lineRange.c_str()},
  };
  MireldaHostSettings kept = Defaults();
  kept.failRow = 7;
  kept.lineShortBy = 2;
  Host host(&kept);
  for (const Case &c : cases) {
    const std::string value = std::to_string(c.value);
    SCOPED_TRACE(std::string(c.field) + " " + value);
    MireldaHostSettings given = Defaults();
    given.hasView = 0;
    given.*c.member = c.value;
    if (c.range == nullptr) {
      EXPECT_EQ(MireldaHostSetSettings(host.Get(), &given), MIRELDA_HOST_OK) << LastError();
      EXPECT_EQ(host.Settings().*c.member, c.value);
      ASSERT_EQ(MireldaHostSetSettings(host.Get(), &kept), MIRELDA_HOST_OK);
      continue;
    }
    const std::string said = std::string(": settings.") + c.field + " is " + value + "; " + c.range;
    EXPECT_EQ(MireldaHostSetSettings(host.Get(), &given), MIRELDA_HOST_BAD_ARGUMENT);
    EXPECT_EQ(LastError(), "MireldaHostSetSettings" + said);
    EXPECT_EQ(SettingsText(host.Settings()), SettingsText(kept));
    MireldaEmulatedHost *made = reinterpret_cast<MireldaEmulatedHost *>(&given);
    EXPECT_EQ(MireldaHostCreate(&given, &made), MIRELDA_HOST_BAD_ARGUMENT);
    EXPECT_EQ(LastError(), "MireldaHostCreate" + said);
    EXPECT_EQ(made, nullptr);
  }

  // At the ends of the ranges the host reports lines without overflow: one a whole line
  // shorter than the widest picture's is shorter than any line the module can use.
  host.Launch();
  MireldaHostSettings extreme = Defaults();
  extreme.failRow = INT32_MAX;
  ASSERT_EQ(MireldaHostSetSettings(host.Get(), &extreme), MIRELDA_HOST_OK);
  EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
  extreme.lineShortBy = kLongestLine;
  ASSERT_EQ(MireldaHostSetSettings(host.Get(), &extreme), MIRELDA_HOST_OK);
  EXPECT_EQ(Capture(), "CAPTURE_HOST_ERROR 0x0");
  EXPECT_EQ(host.Ledger(), kClean);
}

// A thread's id may be handed to a thread made after it ended. The host's main thread is
// the one that created it, not whichever thread has its id now.
TEST(EmbeddableHost, AThreadMadeAfterTheCreatorEndedIsNotTheMainThread) {
  MireldaEmulatedHost *host = nullptr;
  std::thread creator([&] { EXPECT_EQ(MireldaHostCreate(nullptr, &host), MIRELDA_HOST_OK) << LastError(); });
  creator.join();
  ASSERT_NE(host, nullptr);
  // A few rounds: the system hands out an ended thread's id again often, not always.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MireldaHostStatus status = MIRELDA_HOST_OK;
    std::string message;
    std::thread later([&] {
      status = MireldaHostLoadModule(host, g_module);
      message = LastError();
    });
    later.join();
    EXPECT_EQ(status, MIRELDA_HOST_WRONG_THREAD);
    EXPECT_EQ(message,
              "MireldaHostLoadModule: called off the host's main thread (the thread that created it)");
  }
  EXPECT_EQ(MireldaHostDestroy(host), MIRELDA_HOST_WRONG_THREAD);
  // The host stays until the library goes: no thread may destroy it now.
}

// Paths are UTF-8 on every system; on Windows the host converts them for the loader, which
// would otherwise read them in the system's code page and look for another file.
TEST(EmbeddableHost, AModuleIsLoadedByItsUtf8Path) {
  const ScratchFolder scratch("mirelda_utf8");
  for (const char *folderName : {u8"Zoë", u8"東京 ✓"}) {
    SCOPED_TRACE(folderName);
    const fs::path folder = scratch.Path() / fs::u8path(folderName);
    fs::create_directories(folder);
    const fs::path file = folder / MIRELDA_MODULE_FILE_NAME;
    fs::copy_file(ModuleFile(), file);
    {
      Host host;
      host.Launch(file.u8string());
      EXPECT_EQ(Capture(), "CAPTURE_OK 640x360");
      // A caller finds it by the same UTF-8 path, as by its file name.
      EXPECT_NE(MireldaFindCapture(file.u8string().c_str()), nullptr);
      EXPECT_EQ(host.Ledger(), kClean);
    }
    EXPECT_EQ(MireldaFindCapture(MIRELDA_MODULE_FILE_NAME), nullptr) << "the copy stayed loaded";
  }
#if defined(_WIN32)
  // Bytes that are not UTF-8 name no file, rather than one of the code page's.
  Host host;
  EXPECT_EQ(MireldaHostLoadModule(host.Get(), "Zo\xEB.xdl64"), MIRELDA_HOST_LOAD_FAILED);
  EXPECT_NE(LastError().find("the path is not a UTF-8 file name"), std::string::npos) << LastError();
#endif
}

// The last error is kept per thread in storage of a fixed size: a longer message is cut
// between characters and says so.
TEST(EmbeddableHost, ALongMessageIsCutBetweenCharacters) {
  Host host;
  std::string path = "/absent/";
  while (path.size() < 6000) path += u8"é";
  EXPECT_EQ(MireldaHostLoadModule(host.Get(), path.c_str()), MIRELDA_HOST_LOAD_FAILED);
  const std::string message = LastError();
  const std::string marker = " [cut short]";
  ASSERT_LT(message.size(), 4096u);
  ASSERT_GT(message.size(), 4000u);
  EXPECT_EQ(message.substr(message.size() - marker.size()), marker);
  const std::string prefix = "MireldaHostLoadModule: cannot load /absent/";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message.substr(0, 80);
  const std::string cut = message.substr(prefix.size(), message.size() - prefix.size() - marker.size());
  std::string whole;
  while (whole.size() < cut.size()) whole += u8"é";
  EXPECT_EQ(cut, whole) << "cut inside a character";
}

// A call that succeeds leaves no message, MireldaHostDefaultSettings too.
TEST(EmbeddableHost, DefaultSettingsLeaveNoEarlierMessage) {
  for (bool given : {true, false}) {
    SCOPED_TRACE(given ? "settings given" : "no settings");
    EXPECT_EQ(MireldaHostCreate(nullptr, nullptr), MIRELDA_HOST_BAD_ARGUMENT);
    ASSERT_NE(LastError(), "");
    MireldaHostSettings settings;
    MireldaHostDefaultSettings(given ? &settings : nullptr);
    EXPECT_EQ(LastError(), "");
  }
}

} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: mirelda_embeddable_host_tests MODULE\n");
    return 2;
  }
  g_module = argv[1];
  return RUN_ALL_TESTS();
}

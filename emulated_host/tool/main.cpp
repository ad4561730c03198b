// mirelda-host: the emulated host in a user's hands. Loads the module, sets up a viewport,
// calls the module's exported capture once and reports what it said.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "emulated_host.h"
#include "guarded_buffer.h"
#include "image_file.h"
#include "loaded_module.h"
#include "mirelda_viewport.h"
#include "scenes.h"

namespace {

using namespace mirelda;

// These values are the exit status contract that the help text spells out for scripts. Capture
// starts from 0 or 1 according to the module's code, then lets 2 and finally 3 replace it.
constexpr int kExitCaptured = 0;
constexpr int kExitFailureCode = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLedger = 3;
// Parse's answer when it printed the help: leave at once, with kExitCaptured.
constexpr int kHelpShown = -1;

// The defaults quoted here (1920x1080, 640, fill byte 0) repeat the initialisers in Options and
// the text is not built from them, so a change to one has to be made in the other too.
const char kHelp[] = R"(Usage: mirelda-host capture [options]
       mirelda-host --help (or capture --help)
       mirelda-host --version

Loads the viewport-capture module into an emulated host, sets up the host's active
view, calls the module's exported MireldaViewportCapture once, and reports.

The first line of standard output is always
  CODE NAME WxH
with the code the call returned, its name, and the sizes found in outWidth and
outHeight afterwards, e.g. "0 CAPTURE_OK 640x360" or "-5 CAPTURE_BAD_SOURCE_SIZE 0x0".
Then come a line "source WxH" with the picture the view delivered and its
origin in brackets, and a line "wrote FILE" for each file written.

Picture
  --image FILE        serve this file as the view's image: binary PPM (P6, 8-bit)
                      or PNG, 1 to 8192 pixels a side and 33554432 pixels in all
                      (the largest the module takes; scenes serve any size)
  --scene NAME        serve a built-in picture: viewport (default), gradient,
                      checker, bars
  --size WxH          the scene's size, default 1920x1080; any 32-bit values,
                      so that sizes the module refuses can be served

The call
  --module PATH       the module library, default: the one built beside this tool
  --max-size N        maxSize, default 640; passed as given
  --buffer-size N     bufferSize, default m*m*3 with m the max-size held to
                      64..1280; passed as given, even negative. The tool allocates
                      max(N, 0) bytes (at least 1), ending at a guard page
  --fill-byte B       every buffer byte before the call, default 0
  --out FILE          write the captured picture, .png or .ppm by the ending;
                      only on success
  --raw FILE          write the whole buffer as it is after the call, any code
                      Files are written whole or not at all: all of them, or
                      none when one cannot be written.

Host states and faults
  --not-started       the host initialises the module but never starts it
  --ended             the host starts the module, then ends it, before the call
  --api-version N     the API version the host reports, default 23100
  --off-main-thread   the call is made from a thread other than the host's main one
  --no-document       the host has no active document
  --no-view           the document has no active view
  --no-image          the view delivers no image
  --fail-format       resolving the RGB8 pixel format fails
  --fail-handler      the image's GetPixelHandler fails
  --fail-alloc        the host's allocator has no memory
  --fail-row K        the K-th row read (from 0) fails
  --short-line        the format reports a line one byte shorter than 3 x width

Exit status
  0  the call returned 0
  1  the call returned a failure
  2  usage or file error, nothing written; 2 also when an output file could not
     be written; the first line still reports the call
  3  the host's ledger shows a reference still held, or a wrong release or call
)";

// Parse fills this from the command line, and Capture then completes it with the picture and,
// where none was given, the buffer size. The initialisers are the defaults, so an option that is
// absent leaves its field alone.
struct Options {
  std::string modulePath;
  std::string imagePath;
  std::string scene;
  int32_t width = 1920, height = 1080;
  // Width and height hold 1920x1080 even when --size is absent, so this flag is what lets Capture
  // refuse --size together with --image.
  bool sizeGiven = false;
  int32_t maxSize = 640;
  // A flag rather than a special value, because every 32-bit bufferSize, 0 and negatives included,
  // is a legal request to pass on.
  bool bufferSizeGiven = false;
  int32_t bufferSize = 0;
  uint8_t fillByte = 0;
  std::string outPath, rawPath;
  // noImage stays outside the settings because Capture still loads or makes the picture first and
  // drops it afterwards; a bad file or scene name is therefore reported even with --no-image.
  bool notStarted = false, ended = false, offMainThread = false, noImage = false;
  host::HostSettings settings;
};

// Returns the exit status so that a caller can report and leave in one statement. The message goes
// to standard error, which keeps standard output for the report.
int Usage(const std::string &message) {
  std::cerr << "mirelda-host: " << message << "\n(see mirelda-host --help)\n";
  return kExitUsage;
}

// Strict decimal parsing: an optional sign, then digits to the end, with no spaces or trailing
// text. The value is written only on success, so a refused argument leaves the caller's default in
// place.
bool ParseInt32(const char *text, int32_t &value) {
  if (text == nullptr || *text == '\0') return false;
  const char *p = text;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  int64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    // Checked after each digit, so the 64-bit sum can't overflow however long the text is. The
    // limit is 2147483648, one above INT32_MAX, because "-2147483648" is a valid value.
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  // Catches the one magnitude the loop lets through for the negative case: "2147483648" without a
  // minus sign is refused here.
  if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// Splits at the first x or X: "640x360" gives 640 and 360. An empty side fails in ParseInt32, and
// so does "640x360x2", whose second part is "360x2". Zero and negative sides pass. Width may
// already be set when height fails, so the results count only on true.
bool ParseSize(const std::string &text, int32_t &width, int32_t &height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt32(text.substr(0, x).c_str(), width) &&
         ParseInt32(text.substr(x + 1).c_str(), height);
}

// 0 when parsed; otherwise the exit status to leave with.
int Parse(int argc, char **argv, Options &options) {
  // Starts at 2 because argv[1] is the command word, which main has already checked. When an
  // option is repeated, the later one wins.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it, whatever it looks like; a leading dash isn't
    // treated as an option, which is how "--buffer-size -5" works. On false, v stays null, and the
    // callers' || keeps it from being read.
    auto value = [&](const char *&out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    const char *v = nullptr;
    auto needs = [&](const std::string &what) { return Usage(arg + " needs " + what); };
    // A name left empty by a shell variable is a mistake, not a wish for the default.
    auto named = [&] { return value(v) && *v != '\0'; };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return kHelpShown;
    } else if (arg == "--module") {
      if (!named()) return needs("a path");
      options.modulePath = v;
    } else if (arg == "--image") {
      if (!named()) return needs("a file");
      options.imagePath = v;
    } else if (arg == "--scene") {
      if (!named()) return needs("a name");
      options.scene = v;
    } else if (arg == "--size") {
      if (!value(v) || !ParseSize(v, options.width, options.height))
        return needs("WxH, two signed 32-bit integers");
      options.sizeGiven = true;
    } else if (arg == "--max-size") {
      if (!value(v) || !ParseInt32(v, options.maxSize)) return needs("a signed 32-bit integer");
    } else if (arg == "--buffer-size") {
      if (!value(v) || !ParseInt32(v, options.bufferSize)) return needs("a signed 32-bit integer");
      options.bufferSizeGiven = true;
    } else if (arg == "--fill-byte") {
      int32_t byte = 0;
      // Parsed at full width and range-checked before the cast, since 256 would otherwise wrap to
      // 0 without a word.
      if (!value(v) || !ParseInt32(v, byte) || byte < 0 || byte > 255)
        return needs("a byte value, 0 to 255");
      options.fillByte = static_cast<uint8_t>(byte);
    } else if (arg == "--out") {
      if (!named()) return needs("a file");
      options.outPath = v;
      // The ending selects the format, so a wrong one is refused during parsing, before the module
      // is loaded or a file opened.
      if (!tool::IsWritableImageName(options.outPath))
        return Usage("--out " + options.outPath + ": the name must end in .png or .ppm");
    } else if (arg == "--raw") {
      if (!named()) return needs("a file");
      options.rawPath = v;
    } else if (arg == "--api-version") {
      if (!value(v) || !ParseInt32(v, options.settings.apiVersion))
        return needs("a signed 32-bit integer");
    } else if (arg == "--fail-row") {
      int32_t row = 0;
      if (!value(v) || !ParseInt32(v, row) || row < 0) return needs("a row count, 0 or more");
      options.settings.faults.failRow = row;
    } else if (arg == "--not-started") {
      options.notStarted = true;
    } else if (arg == "--ended") {
      options.ended = true;
    } else if (arg == "--off-main-thread") {
      options.offMainThread = true;
    } else if (arg == "--no-document") {
      options.settings.hasDocument = false;
    } else if (arg == "--no-view") {
      options.settings.hasView = false;
    } else if (arg == "--no-image") {
      options.noImage = true;
    } else if (arg == "--fail-format") {
      options.settings.faults.failFormat = true;
    } else if (arg == "--fail-handler") {
      options.settings.faults.failHandler = true;
    } else if (arg == "--fail-alloc") {
      options.settings.faults.failAlloc = true;
    } else if (arg == "--short-line") {
      // One byte is taken off the reported line length, so a 640-pixel line is reported as 1919
      // bytes instead of 1920.
      options.settings.faults.lineShortBy = 1;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  return 0;
}

// All the files asked for, or none: a file is put in place only when every one was
// written whole.
bool WriteOutputs(const Options &options, int32_t code, int32_t width, int32_t height,
                  const host::GuardedBuffer &buffer, tool::PendingFile &rawFile,
                  tool::PendingFile &outFile) {
  // Pairs each file with the path to name in the report. Both are pointers to objects the caller
  // owns, which outlive this list.
  struct Output {
    tool::PendingFile *file;
    const std::string *path;
  };
  std::vector<Output> outputs;
  std::string error;
  // Captures error by reference, so it prints whatever the step that just failed put there.
  auto failed = [&] {
    std::cerr << "mirelda-host: " << error << "\n";
    return false;
  };
  // The raw dump doesn't depend on the code: after a failed call it shows which bytes the module
  // touched.
  if (!options.rawPath.empty()) {
    rawFile.Write(buffer.Data(), buffer.Size());
    outputs.push_back({&rawFile, &options.rawPath});
  }
  // Width and height are a usable picture size only after success, so the encoder is never run on
  // the sizes of a failed call. If encoding fails, this returns before the raw file is committed.
  if (code == CAPTURE_OK && !options.outPath.empty()) {
    std::vector<uint8_t> bytes;
    if (!tool::EncodeImage(options.outPath, width, height, buffer.Data(), bytes, error)) return failed();
    outFile.Write(bytes.data(), bytes.size());
    outputs.push_back({&outFile, &options.outPath});
  }
  // A failed write is named when its file is closed; only then is any file put in place.
  for (const Output &output : outputs)
    if (!output.file->Close(error)) return failed();
  for (const Output &output : outputs)
    if (!output.file->Commit(error)) return failed();
  // Printed after the last commit, so a "wrote" line never names a file that is still pending.
  for (const Output &output : outputs) std::cout << "wrote " << *output.path << "\n";
  return true;
}

// Runs one capture from options to exit status. Usage and file errors return before the call; from
// the call on, the report is printed whatever the code was, and later steps can only change the
// exit status.
int Capture(int argc, char **argv) {
  Options options;
  if (int status = Parse(argc, argv, options); status != 0)
    return status == kHelpShown ? kExitCaptured : status;
  if (!options.imagePath.empty() && (!options.scene.empty() || options.sizeGiven))
    return Usage("--image serves a file; --scene and --size are for built-in pictures");

  std::string sourceName;
  if (!options.imagePath.empty()) {
    tool::RgbImage file;
    std::string error;
    if (!tool::ReadImageFile(options.imagePath, file, error)) return Usage(error);
    // StoredImage converts the pixels into its own storage, so file may go out of scope at the end
    // of this block.
    options.settings.image =
        std::make_shared<host::StoredImage>(file.width, file.height, file.rgb.data());
    sourceName = options.imagePath;
  } else {
    const std::string scene = options.scene.empty() ? host::DefaultSceneName() : options.scene;
    options.settings.image = host::MakeScene(scene, options.width, options.height);
    if (!options.settings.image) return Usage("unknown scene " + scene);
    sourceName = "scene " + scene;
  }
  // Built while the image pointer is certainly set; --no-image clears it just below, after which
  // Width() could not be asked.
  std::string sourceLine = "source " + std::to_string(options.settings.image->Width()) + "x" +
                           std::to_string(options.settings.image->Height()) + " (" + sourceName + ")";
  if (options.noImage) {
    options.settings.image = nullptr;
    sourceLine = "source none (the view delivers no image)";
  }

  // Every output is opened before the call, so that a name that cannot be written
  // stops the run before anything is done.
  std::string error;
  tool::PendingFile rawFile, outFile;
  if ((!options.rawPath.empty() && !rawFile.Open(options.rawPath, error)) ||
      (!options.outPath.empty() && !outFile.Open(options.outPath, error))) {
    std::cerr << "mirelda-host: " << error << "\n";
    return kExitUsage;
  }

  // Follows the help text's rule, m*m*3 with m held to the module's limits: a max-size of 640
  // gives 1228800 bytes, and 5000 is sized as 1280, giving 4915200. Only the buffer is sized from
  // the clamped value; maxSize itself is still passed as given.
  if (!options.bufferSizeGiven) {
    const int64_t m = options.maxSize < MIRELDA_CAPTURE_MAX_SIZE_MIN   ? MIRELDA_CAPTURE_MAX_SIZE_MIN
                      : options.maxSize > MIRELDA_CAPTURE_MAX_SIZE_MAX ? MIRELDA_CAPTURE_MAX_SIZE_MAX
                                                                       : options.maxSize;
    options.bufferSize = static_cast<int32_t>(MIRELDA_CAPTURE_BUFFER_BYTES(m));
  }

  // The settings must be complete by here. The host is declared before the module so that on an
  // early return the module, which was loaded against it, is destroyed first.
  host::EmulatedHost host(options.settings);
  const std::string modulePath =
      options.modulePath.empty() ? host::DefaultModulePath() : options.modulePath;
  std::unique_ptr<host::LoadedModule> module = host::LoadedModule::Load(host, modulePath, error);
  if (!module) {
    std::cerr << "mirelda-host: " << error << "\n";
    return kExitUsage;
  }
  // The answers are kept, not acted on: the call goes ahead even if the module refuses to
  // initialise or start, and they are reported after the result. A skipped start counts as OK, so
  // --not-started prints no complaint.
  const int32_t initialised = module->Initialize();
  const int32_t started = options.notStarted ? C4D_MAIN_OK : module->Start();
  if (options.ended) module->End();

  // Only the allocation is raised to 1; the module still gets the number given. With --buffer-size
  // -5 it receives a valid pointer to one byte and a bufferSize of -5.
  const size_t allocated = options.bufferSize > 1 ? static_cast<size_t>(options.bufferSize) : 1;
  host::GuardedBuffer buffer(allocated, options.fillByte);
  if (!buffer.Valid()) {
    std::cerr << "mirelda-host: cannot allocate the buffer\n";
    return kExitUsage;
  }

  int32_t width = -1, height = -1; // the module must overwrite both
  int32_t code = 0;
  // Shared by both branches, so the two threads make the identical call. The results come back
  // through references, and join() below makes them visible before they are read.
  auto call = [&] {
    code = module->Capture()(buffer.Data(), options.bufferSize, options.maxSize, &width, &height);
  };
  if (options.offMainThread) {
    std::thread caller(call);
    caller.join();
  } else {
    call();
  }

  // The sizes are printed as found, so a module that leaves them alone shows up as -1x-1.
  std::cout << code << " " << MireldaCaptureCodeName(code) << " " << width << "x" << height << "\n";
  std::cout << sourceLine << "\n";
  if (initialised != C4D_MAIN_OK)
    std::cerr << "mirelda-host: the module answered the host's initialise with " << initialised << "\n";
  if (started != C4D_MAIN_OK)
    std::cerr << "mirelda-host: the module answered the host's start with " << started << "\n";

  // Later findings outrank earlier ones: a call that returned 0 exits with 2 if a file can't be
  // written, and with 3 if the ledger has a problem as well.
  int status = code == CAPTURE_OK ? kExitCaptured : kExitFailureCode;
  if (!WriteOutputs(options, code, width, height, buffer, rawFile, outFile)) status = kExitUsage;

  module.reset(); // the host ends the module and unloads it before it reads its ledger
  const std::vector<std::string> problems = host.GetLedger().Problems();
  for (const std::string &problem : problems) std::cerr << "mirelda-host: ledger: " << problem << "\n";
  if (!problems.empty()) status = kExitLedger;
  return status;
}

} // namespace

int main(int argc, char **argv) {
#ifdef SIGXFSZ
  // A file size limit then fails the write, which the tool reports, instead of killing
  // it with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Each test looks at argc first, because argv[1] is a null pointer when no argument was given.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kHelp;
    return kExitCaptured;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "mirelda-host " MIRELDA_VERSION "\n";
    return kExitCaptured;
  }
  if (argc < 2 || std::strcmp(argv[1], "capture") != 0)
    return Usage(argc < 2 ? "no command given" : std::string("unknown command ") + argv[1]);
  return Capture(argc, argv);
}

/*
 * Turns the arguments of the capture command into an Options value and supplies the help text that
 * describes them. One table drives both jobs: each row holds an option's name, help and default
 * beside a small function that checks the given text and stores it. Parse and HelpText read that
 * same table, so an option added there is both accepted and documented. The row functions look at
 * one value at a time; rules that span options, such as --image against --size, are left to
 * Capture, which reports them through Usage.
 */
#include "capture_options.h"

#include <vector>

#include "command_line.h"
#include "image_file.h"
#include "mirelda_viewport.h"
#include "scenes.h"

namespace mirelda::capture {
namespace {

using tool::kHelpIndent;
using tool::kHelpWidth;
using Option = tool::Option<Options>;

// The promised first line is printed by Capture in capture_command.cpp, as code, name, then width
// and height joined by an x. Scripts may parse it, so the two have to change together.
const char kHelpHead[] = R"(Usage: mirelda-host capture [options]
       mirelda-host validate [options]   (below, and validate --help)
       mirelda-host --help (or capture --help)
       mirelda-host --version

Loads the viewport-capture module into an emulated host, sets up the host's active
view, calls the module's exported MireldaViewportCapture once, and reports.

The first line of standard output is always
  CODE NAME WxH
with the code the call returned, its name, and the sizes found in outWidth and
outHeight afterwards, e.g. "0 CAPTURE_OK 640x360" or "-5 CAPTURE_BAD_SOURCE_SIZE 0x0".
Then come a line "source WxH" with the picture the view delivered and its
origin in brackets, and a line "wrote FILE" for each file written. Files are
written whole or not at all: all of them, or none when one cannot be written;
one put in place of a file keeps that file's mode. --raw and --out naming one
file, or the module or the --image file, by any spelling or link, are refused.
)";

// Status 3 overrides the others: Capture reads the ledger last, after the module is unloaded, and
// replaces whatever status the call or the files had given.
const char kHelpTail[] = R"(
Exit status
  0  the call returned 0
  1  the call returned a failure
  2  usage or file error, nothing written; 2 also when an output file could not
     be written; the first line still reports the call
  3  the host's ledger shows a reference still held, or a wrong release or call
)";

// Accepts an optional sign and decimal digits up to the end of the text; spaces, a lone sign and
// an empty text are refused. On refusal value keeps what it held, so a default survives.
bool ParseInt32(const std::string &text, int32_t &value) {
  const char *p = text.c_str();
  if (*p == '\0') return false;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p == '\0') return false;
  int64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    magnitude = magnitude * 10 + (*p - '0');
    // The bound is one past INT32_MAX because the sign is applied later: "-2147483648" needs the
    // magnitude 2147483648. Stopping here also keeps a long run of digits from overflowing the
    // 64-bit sum.
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  // Settles the one magnitude the loop lets through for both signs: 2147483648 is refused without
  // a minus and accepted with one.
  if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

// Splits at the first x of either case, so "640x360" gives 640 and 360. A second x ends up in the
// height's text, where ParseInt32 refuses it. Zero and negative sizes pass, since scenes may be
// served at sizes the module rejects. The width may already be stored when the height is refused.
bool ParseSize(const std::string &text, int32_t &width, int32_t &height) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  return ParseInt32(text.substr(0, x), width) && ParseInt32(text.substr(x + 1), height);
}

// A name left empty by a shell variable is a mistake, not a wish for the default.
bool Named(const std::string &value, std::string &out) {
  // A path that was accepted is therefore not empty, which lets Capture read an empty path as an
  // option that was not given.
  if (value.empty()) return false;
  out = value;
  return true;
}

// Built on the first call and kept until the process ends. A row's function returns true for text
// it accepts and false for text it refuses, and may put a reason in its last parameter. Switches
// have a null value name and use the assignment itself as the answer; those that clear a setting
// negate it, because `hasView = false` yields false and would otherwise count as a refusal.
const std::vector<Option> &OptionTable() {
  static const std::vector<Option> table = {
      {"Picture", "--image", "FILE", "a file", "",
       "serve this file as the view's image: binary PPM (P6, 8-bit)\n"
       "or PNG, 1 to 8192 pixels a side and 33554432 pixels in all\n"
       "(the largest the module takes; scenes serve any size)",
       [](const std::string &v, Options &o, std::string &) { return Named(v, o.imagePath); }},
      {"Picture", "--scene", "NAME", "a name", host::DefaultSceneName(),
       [] {
         // The names wrapped to the help's width.
         const std::vector<std::string> &names = host::SceneNames();
         // This function is called on the spot while the table is built, so the row stores
         // finished text. Full lines collect in text, and line is the one still being filled.
         std::string text, line = "serve a built-in picture:";
         for (size_t i = 0; i < names.size(); ++i) {
           // The default mark and the comma belong to the name before it is measured, so neither
           // can push a line past the width.
           const std::string name = names[i] + (names[i] == host::DefaultSceneName() ? " (default)" : "") +
                                    (i + 1 < names.size() ? "," : "");
           // The 1 is the space before the name. A line that comes to exactly kHelpWidth is still
           // kept whole.
           if (kHelpIndent + line.size() + 1 + name.size() > kHelpWidth) {
             text += line + "\n";
             line = name;
           } else {
             line += " " + name;
           }
         }
         return text + line;
       }(),
       [](const std::string &v, Options &o, std::string &) { return Named(v, o.scene); }},
      {"Picture", "--size", "WxH", "WxH, two signed 32-bit integers",
       std::to_string(host::kDefaultSceneWidth) + "x" + std::to_string(host::kDefaultSceneHeight),
       "the scene's size, default {default}; any 32-bit values,\n"
       "so that sizes the module refuses can be served",
       [](const std::string &v, Options &o, std::string &) { return ParseSize(v, o.width, o.height); }},
      {"Picture", "--frame", "N", "a frame number, 0 to " + std::to_string(host::kLastSceneFrame), "0",
       "the scene's frame, 0 to " + std::to_string(host::kLastSceneFrame) +
           ", default {default}; the\n"
           "scene moves from one frame to the next",
       [](const std::string &v, Options &o, std::string &) {
         // Parsed into a local first, so that a number out of range does not reach the options.
         int32_t frame = 0;
         if (!ParseInt32(v, frame) || frame < 0 || frame > host::kLastSceneFrame) return false;
         o.frame = frame;
         return true;
       }},

      {"The call", "--module", "PATH", "a path", "",
       "the module library, default: " MIRELDA_MODULE_FILE_NAME " beside this tool,\n"
       "else in the folder above it (a release's plug-in folder)",
       [](const std::string &v, Options &o, std::string &) { return Named(v, o.modulePath); }},
      {"The call", "--max-size", "N", "a signed 32-bit integer", "640",
       "maxSize, default {default}; passed as given",
       [](const std::string &v, Options &o, std::string &) { return ParseInt32(v, o.maxSize); }},
      {"The call", "--buffer-size", "N", "a signed 32-bit integer", "",
       "bufferSize, default m*m*3 with m the max-size held to\n" +
           std::to_string(MIRELDA_CAPTURE_MAX_SIZE_MIN) + ".." +
           std::to_string(MIRELDA_CAPTURE_MAX_SIZE_MAX) +
           "; passed as given, even negative. The tool allocates\n"
           "max(N, 0) bytes (at least 1), ending at a guard page",
       [](const std::string &v, Options &o, std::string &) { return ParseInt32(v, o.bufferSize); }},
      {"The call", "--fill-byte", "B", "a byte value, 0 to 255", "0",
       "every buffer byte before the call, default {default}",
       [](const std::string &v, Options &o, std::string &) {
         int32_t byte = 0;
         // Checked before the cast to a byte, which would wrap: 256 would become 0 and -1 would
         // become 255.
         if (!ParseInt32(v, byte) || byte < 0 || byte > 255) return false;
         o.fillByte = static_cast<uint8_t>(byte);
         return true;
       }},
      {"The call", "--out", "FILE", "a file", "",
       "write the captured picture, .png or .ppm by the ending;\n"
       "only on success",
       [](const std::string &v, Options &o, std::string &why) {
         if (!Named(v, o.outPath)) return false;
         // The ending is checked while parsing, so a name such as shot.jpg stops the run before
         // the module is loaded. The reason is spelled out because "a file" alone would not
         // explain the refusal.
         if (tool::IsWritableImageName(o.outPath)) return true;
         why = "--out " + o.outPath + ": the name must end in .png or .ppm";
         return false;
       }},
      {"The call", "--raw", "FILE", "a file", "",
       "write the whole buffer as it is after the call, whatever\n"
       "the code",
       [](const std::string &v, Options &o, std::string &) { return Named(v, o.rawPath); }},

      {"Host states and faults", "--not-started", nullptr, "", "",
       "the host initialises the module but never starts it",
       [](const std::string &, Options &o, std::string &) { return o.notStarted = true; }},
      {"Host states and faults", "--ended", nullptr, "", "",
       "the host starts the module, then ends it, before the call",
       [](const std::string &, Options &o, std::string &) { return o.ended = true; }},
      {"Host states and faults", "--api-version", "N", "a signed 32-bit integer",
       std::to_string(HOST_API_VERSION_MIN), "the API version the host reports, default {default}",
       [](const std::string &v, Options &o, std::string &) { return ParseInt32(v, o.settings.apiVersion); }},
      {"Host states and faults", "--off-main-thread", nullptr, "", "",
       "the call is made from a thread other than the host's main one",
       [](const std::string &, Options &o, std::string &) { return o.offMainThread = true; }},
      {"Host states and faults", "--no-document", nullptr, "", "", "the host has no active document",
       [](const std::string &, Options &o, std::string &) { return !(o.settings.hasDocument = false); }},
      {"Host states and faults", "--no-view", nullptr, "", "", "the document has no active view",
       [](const std::string &, Options &o, std::string &) { return !(o.settings.hasView = false); }},
      {"Host states and faults", "--no-image", nullptr, "", "", "the view delivers no image",
       [](const std::string &, Options &o, std::string &) { return o.noImage = true; }},
      {"Host states and faults", "--fail-format", nullptr, "", "", "resolving the RGB8 pixel format fails",
       [](const std::string &, Options &o, std::string &) { return o.faults.failFormat = true; }},
      {"Host states and faults", "--fail-handler", nullptr, "", "", "the image's GetPixelHandler fails",
       [](const std::string &, Options &o, std::string &) { return o.faults.failHandler = true; }},
      {"Host states and faults", "--fail-alloc", nullptr, "", "", "the host's allocator has no memory",
       [](const std::string &, Options &o, std::string &) { return o.faults.failAlloc = true; }},
      {"Host states and faults", "--fail-row", "K", "a row count, " + host::kFailRowRange.Text(), "",
       "the K-th row read (from 0) fails; K is " + host::kFailRowRange.Text(),
       [](const std::string &v, Options &o, std::string &) {
         int32_t row = 0;
         // The same range object words the help above, so the limits shown and the limits enforced
         // cannot drift apart.
         if (!ParseInt32(v, row) || !host::kFailRowRange.Holds(row)) return false;
         o.faults.failRow = row;
         return true;
       }},
      {"Host states and faults", "--short-line", nullptr, "", "",
       "the format reports a line one byte shorter than 3 x width",
       [](const std::string &, Options &o, std::string &) {
         // Counted in bytes: for a picture 640 wide the line is reported as 1919 instead of 1920.
         o.faults.lineShortBy = 1;
         return true;
       }},
  };
  return table;
}

} // namespace

// Also called by Capture for mistakes found after parsing; the result is returned as the tool's
// exit status.
int Usage(const std::string &message) { return tool::UsageError(tool::kToolName, message); }

// Handed to ParseOptions as a function rather than as finished text.
std::string HelpText() { return kHelpHead + tool::OptionsHelp(OptionTable()) + kHelpTail; }

// Zero means carry on. Capture turns kHelpShown into a successful exit and returns any other value
// as the exit status. The names given are recorded apart from their values, since a default typed
// out differs from one left alone: --size is refused beside --image even at its default, and the
// buffer size is derived from maxSize only when --buffer-size is absent.
int Parse(int argc, char **argv, Options &options) {
  return tool::ParseOptions(tool::kToolName, HelpText, OptionTable(), argc, argv, options, &options.given);
}

} // namespace mirelda::capture

// What the commands of mirelda-host read and say alike: the exit statuses, the usage
// error, and an option table that both reads a command line and writes the options' part of
// its help, so that an option is described where it is read. Each command keeps its own
// table and the Options it fills; this is the machinery they share.
//
// Main thread of the tool.
#pragma once

#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace mirelda::tool {

// The tool's exit statuses, one meaning each for both commands.
constexpr int kExitDone = 0;   // capture: the call returned 0; validate: every case passed
constexpr int kExitFailed = 1; // capture: the call returned a failure; validate: a case did not pass
constexpr int kExitUsage = 2;  // usage or file error; validate: also its own trouble, no verdict
constexpr int kExitLedger = 3; // capture: the host's ledger shows a reference held, a wrong call
// ParseOptions' answer when it printed the help: leave at once, with kExitDone.
constexpr int kHelpShown = -1;

// The name the tool's own messages, and capture's, start with.
constexpr char kToolName[] = "mirelda-host";

// The help's lines: at most this wide, and an option's own lines start this far in.
constexpr size_t kHelpWidth = 80;
constexpr size_t kHelpIndent = 22;

// Says `message` on the standard error as `command`'s ("mirelda-host", "mirelda-host
// validate"), with a pointer to its help; returns kExitUsage.
int UsageError(const std::string &command, const std::string &message);

// One option's lines of a help: "  NAME VALUE", padded to kHelpIndent, then `help`, whose
// later lines start as far in; the first "{default}" in it stands for `defaultValue`.
std::string OptionHelpLines(const char *name, const char *value, const std::string &help,
                            const std::string &defaultValue);

// One option of a command's table.
template <class Options> struct Option {
  const char *group; // the help's heading it stands under; null: none
  const char *name;
  const char *value; // what follows the name in the help; null for an option without one
  // What the value must be: "NAME needs NEEDS" when it is missing, or not taken and `set`
  // gave no reason.
  std::string needs;
  // Set before the command line is read; it stands for "{default}" in the help.
  std::string defaultValue;
  std::string help; // the lines after the name
  // False when the value is not one it takes; `why` then says why, where `needs` does not.
  bool (*set)(const std::string &value, Options &options, std::string &why);
  bool shown = true; // false: read, but left out of the help
};

// The options' part of a help: every shown option of the table, under its heading where the
// heading changes.
template <class Options> std::string OptionsHelp(const std::vector<Option<Options>> &table) {
  std::string text;
  const char *group = nullptr;
  for (const Option<Options> &option : table) {
    if (!option.shown) continue;
    if (option.group != nullptr && (group == nullptr || std::strcmp(group, option.group) != 0))
      text += std::string("\n") + option.group + "\n";
    group = option.group;
    text += OptionHelpLines(option.name, option.value, option.help, option.defaultValue);
  }
  return text;
}

// Reads argv[2] on (argv[1] names the command) into `options`, the table's defaults first;
// `named`, when given, gets the name of every option read. 0 when every argument is taken;
// kHelpShown when it printed `help()` for --help or -h; otherwise the status to leave with,
// the reason said as `command`'s usage error.
template <class Options> int ParseOptions(const std::string &command, std::string (*help)(),
                                          const std::vector<Option<Options>> &table, int argc, char **argv,
                                          Options &options, std::set<std::string> *named = nullptr) {
  std::string why;
  for (const Option<Options> &option : table)
    if (!option.defaultValue.empty()) option.set(option.defaultValue, options, why);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << help();
      return kHelpShown;
    }
    const Option<Options> *option = nullptr;
    for (const Option<Options> &each : table)
      if (arg == each.name) option = &each;
    // Quoted, so that an empty one, or one with spaces, shows.
    if (option == nullptr) return UsageError(command, "unknown option \"" + arg + "\"");
    std::string value;
    if (option->value != nullptr) {
      if (i + 1 >= argc) return UsageError(command, arg + " needs " + option->needs);
      value = argv[++i];
    }
    why.clear();
    if (!option->set(value, options, why))
      return UsageError(command, why.empty() ? arg + " needs " + option->needs : why);
    if (named != nullptr) named->insert(arg);
  }
  return 0;
}

} // namespace mirelda::tool

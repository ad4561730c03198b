// mirelda-host: the emulated host in a user's hands. Its commands, capture (capture/) and
// validate (validate/), each read their own command line; this reads only as much of it as
// names the command, and answers --help and --version itself.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "utf8_path.h"
#endif

#include "capture_command.h"
#include "capture_options.h"
#include "command_line.h"
#include "validate.h"
#include "validate_options.h"

namespace {

using namespace mirelda;

int Run(int argc, char **argv) {
#ifdef SIGXFSZ
  // A file size limit then fails the write, which the tool reports, instead of killing
  // it with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << capture::HelpText() << "\n" << validate::HelpText();
    return tool::kExitDone;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "mirelda-host " MIRELDA_VERSION "\n";
    return tool::kExitDone;
  }
  if (argc >= 2 && std::strcmp(argv[1], "validate") == 0) return validate::Validate(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "capture") != 0)
    return tool::UsageError(tool::kToolName, argc < 2 ? "no command given"
                                                      : std::string("unknown command \"") + argv[1] + "\"");
  return capture::Capture(argc, argv);
}

} // namespace

#ifdef _WIN32
// Windows holds a program's arguments in UTF-16; main's would come in the ANSI code page,
// which most names cannot pass through (a user folder such as C:\Users\Zoë on a machine
// set up for another language), so the tool takes wmain's and holds them as UTF-8, as it
// holds every name; what it prints of them is UTF-8 too.
int wmain(int argc, wchar_t **wideArgv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(mirelda::Utf8FromWide(wideArgv[i]));
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return Run(argc, argv.data());
}
#else
int main(int argc, char **argv) { return Run(argc, argv); }
#endif

#include "command_line.h"

namespace mirelda::tool {

int UsageError(const std::string &command, const std::string &message) {
  std::cerr << command << ": " << message << "\n(see " << command << " --help)\n";
  return kExitUsage;
}

std::string OptionHelpLines(const char *name, const char *value, const std::string &help,
                            const std::string &defaultValue) {
  const std::string indent(kHelpIndent, ' ');
  std::string head = std::string(name) + (value ? std::string(" ") + value : "");
  head.resize(2 + head.size() < kHelpIndent ? kHelpIndent - 2 : head.size() + 1, ' ');
  std::string lines = help;
  if (const size_t at = lines.find("{default}"); at != std::string::npos)
    lines.replace(at, sizeof("{default}") - 1, defaultValue);
  for (size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += indent.size() + 1)
    lines.insert(at + 1, indent);
  return "  " + head + lines + "\n";
}

} // namespace mirelda::tool

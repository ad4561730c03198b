#include "file_name.h"

#include <cstring>

namespace mirelda::tool {

bool EndsWith(const std::string &text, const char *ending) {
  const size_t n = std::strlen(ending);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

} // namespace mirelda::tool

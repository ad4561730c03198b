/*
 * Turns codes, sizes, strings and lists into text for messages.
 */
#include "case_text.h"

#include "mirelda_viewport.h"

namespace mirelda::validate {

std::string CodeText(int32_t code) {
  return std::to_string(code) + " (" + MireldaCaptureCodeName(code) + ")";
}

std::string SizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    // Quotes and backslashes are escaped as well, so the closing quote is unmistakable; a line
    // feed becomes \x0a.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "\"";
}

std::string Joined(const std::vector<std::string> &items, const char *separator) {
  std::string text;
  // The separator waits until `text` is non-empty, so leading empty items add none.
  for (const std::string &item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

} // namespace mirelda::validate

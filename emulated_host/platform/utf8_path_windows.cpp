// Names on Windows: UTF-8 held, UTF-16 handed to the system and taken from it.
#include "utf8_path.h"

#include <windows.h>

#include <climits>

namespace mirelda {

std::wstring WideFromUtf8(const std::string &text) {
  // Names longer than an int can count are no names Windows takes.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // With no output buffer this call only counts the UTF-16 units needed. As the length is given,
  // no terminator is counted, and a NUL inside the text is converted like any other character.
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), wide);
  return out;
}

bool IsUtf8(const std::string &text) {
  if (text.size() > INT_MAX) return false;
  // Empty text is answered first because the API returns 0 for a length of 0, just as it does for
  // bytes that MB_ERR_INVALID_CHARS rejects.
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

std::string Utf8FromWide(const std::wstring &text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  // Counts bytes, not characters: the three UTF-16 units of "Zoë" need four. CP_UTF8 requires the
  // last two arguments to be null.
  const int narrow = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (narrow <= 0) return {};
  std::string out(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), narrow, nullptr, nullptr);
  return out;
}

std::filesystem::path PathFromUtf8(const std::string &name) {
  return std::filesystem::path(WideFromUtf8(name));
}

// native() is already UTF-16 here, so one conversion is enough.
std::string Utf8FromPath(const std::filesystem::path &path) { return Utf8FromWide(path.native()); }

std::FILE *OpenToRead(const std::filesystem::path &path) { return _wfopen(path.c_str(), L"rb"); }

} // namespace mirelda

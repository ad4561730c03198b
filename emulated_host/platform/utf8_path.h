// File names as the emulated host and its tool hold them: UTF-8 strings, on every system.
// POSIX systems take those bytes as they are. Windows' own names are UTF-16; a narrow name
// given to a Windows "A" function, or to std::filesystem::path (which libstdc++ reads in
// the C library's locale there), is read in the ANSI code page, which cannot hold most
// names (a user folder such as C:\Users\Zoë on a machine set up for another language).
// So on Windows every name goes to and comes from the system through these functions.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace mirelda {

// The path a UTF-8 name stands for. On Windows a byte sequence that is not UTF-8 stands
// for U+FFFD, the replacement character, and names no file a user made; never throws for it.
std::filesystem::path PathFromUtf8(const std::string &name);

// A path's name in UTF-8, as a message or the standard output should show it.
std::string Utf8FromPath(const std::filesystem::path &path);

// The file at `path` opened to read its bytes, by the system's own form of the name
// (fopen, or _wfopen on Windows); null where it cannot be opened. The caller closes it.
std::FILE *OpenToRead(const std::filesystem::path &path);

#ifdef _WIN32
// UTF-16 as Windows' "W" functions take and give it. A lone surrogate, which a Windows name
// may hold but UTF-8 cannot, becomes U+FFFD.
std::wstring WideFromUtf8(const std::string &text);
// Whether `text` is UTF-8 through and through, for callers that refuse rather than replace.
bool IsUtf8(const std::string &text);
std::string Utf8FromWide(const std::wstring &text);
#endif

} // namespace mirelda

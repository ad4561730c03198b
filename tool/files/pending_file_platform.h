// What the whole-or-nothing output file asks of the system it runs on. pending_file.cpp
// holds what every system does alike; pending_file_posix.cpp and pending_file_windows.cpp
// each define these functions their own system's way, and the build compiles one of them.
//
// Any thread; nothing is kept between calls.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace mirelda::tool::platform {

// `name` as the system keeps it: Windows drops a name's trailing dots and spaces, so that
// "x.mirelda-tmp. " is x.mirelda-tmp; elsewhere the name as it is.
std::string StoredName(std::string name);

// The path a UTF-8 name stands for, as output names are compared: on Windows without the
// device prefix ("\\?\C:\d\a.ppm", "\\.\C:\d\a.ppm" and "//?/C:/d/a.ppm" are "C:\d\a.ppm",
// "\\?\UNC\server\share\a.ppm" is "\\server\share\a.ppm"); elsewhere PathFromUtf8's.
std::filesystem::path ComparedPath(const std::string &name);

// Names as the system compares them: Windows' names ignore case. Never one for an empty name.
bool SameName(const std::filesystem::path &a, const std::filesystem::path &b);

// A new file, made for writing only where nothing stands, not even a link: null, with
// errno set (EEXIST when something did), otherwise.
std::FILE *OpenNew(const std::filesystem::path &path);

// What the file a new one replaces was given, given to the new one before any byte is in it:
// its owner and group where this user may give them (the owner only as root, a group only
// one the user is in: a refusal leaves the one the system gave), then its mode, with the
// set-user and set-group bits only where that owner or group was kept, so that a file never
// runs as someone its old one did not. Windows keeps no such mode.
void TakeOwnerAndMode(std::FILE *file, const std::filesystem::path &replaced);

// The stream of the tool's own that `path` names (/dev/stdout, or the file standard output
// was sent to), if any: written through the stream, the bytes come after what the tool
// printed there before, rather than over it (a file opened anew starts at its beginning)
// or in place of it (a file renamed over the one the stream writes to). None on Windows.
std::FILE *OwnStream(const std::filesystem::path &path);

// A file that stands already (a device, a pipe), opened to be written as it stands.
std::FILE *OpenExisting(const std::filesystem::path &path);

} // namespace mirelda::tool::platform

// What the parts of the tool's picture-file code check alike: a picture's size against
// what the tool serves from a file, and a name's ending (the format's, the temporary
// files'). Defined in image_file.cpp. Any thread; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <string>

namespace mirelda::tool {

// "WIDTHxHEIGHT", as messages give a size.
std::string SizeText(int64_t width, int64_t height);

// Whether a picture of this size is one the tool serves from a file (kMaxFileSide,
// kMaxFilePixels); if not, false and a reason that names `format` ("PPM", "PNG").
bool CheckSize(const char *format, int64_t width, int64_t height, std::string &error);

// Whether `text` ends in `ending`, which is given in lower case; the text's ASCII letters
// count in either case, so that "A.PNG" is a PNG and "x.MIRELDA-TMP" a temporary file's
// name (one and the same on Windows, whose names ignore case).
bool EndsWith(const std::string &text, const char *ending);

} // namespace mirelda::tool

// A file's name as the tool's files are told by it: its ending, which says a picture's
// format (".png", ".ppm") and marks the tool's temporary files (".mirelda-tmp").
//
// Any thread; nothing is kept between calls.
#pragma once

#include <string>

namespace mirelda::tool {

// Whether `text` ends in `ending`, which is given in lower case; the text's ASCII letters
// count in either case, so that "A.PNG" is a PNG and "x.MIRELDA-TMP" a temporary file's
// name (one and the same on Windows, whose names ignore case).
bool EndsWith(const std::string &text, const char *ending);

} // namespace mirelda::tool

// The pieces of text the cases build their answers and rules from: a code with its name,
// a size, a string the module handed over, a list.
//
// Plain functions: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelda::validate {

// "-2 (CAPTURE_BAD_ARGUMENT)".
std::string CodeText(int32_t code);

// "1920x1080".
std::string SizeText(int64_t width, int64_t height);

// A string the module handed over, shown as it is where it is plain ASCII and byte by
// byte where it is not, in double quotes.
std::string Quoted(const std::string &text);

// The items with `separator` between them.
std::string Joined(const std::vector<std::string> &items, const char *separator = ", ");

} // namespace mirelda::validate

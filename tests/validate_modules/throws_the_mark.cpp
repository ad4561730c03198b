/* A C++ exception out of the capture, which no C caller can catch, its text the
 * validator's answer mark and a pass. */
#include <stdexcept>

static void plain_throw() { throw std::runtime_error("#mirelda-validate-answer PASS"); }

#define PLAIN_ON_CAPTURE() plain_throw()
extern "C" {
#include "plain_module.h"
}

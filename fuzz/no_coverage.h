// MIRELDA_NO_COVERAGE marks a fuzz harness's own loops (making the picture, checking the
// answer), which are not what the fuzzer should steer by.
#pragma once

#if defined(__clang__)
#define MIRELDA_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define MIRELDA_NO_COVERAGE
#endif

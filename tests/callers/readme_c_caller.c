/* The README's C caller and its test against the embeddable host, exactly as the README
 * shows them: the test's block includes the caller's. */
#include "host_test.c"

/* The README's C caller and its test against the embeddable host, exactly as the README
 * shows them. */
#include "caller.c"
#include "host_test.c"

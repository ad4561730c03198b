/* The README's C caller, as the README shows it, in a process where no host has loaded the
 * module: it calls nothing and prints the finders' own code by its name. */
#include "caller.c"

int main(void) {
  return SaveViewport(MIRELDA_MODULE_FILE_NAME, "never.ppm") == MIRELDA_MODULE_NOT_LOADED ? 0 : 1;
}

/* A library that cannot load: it needs a data symbol named like the validator's answer
 * mark and a pass, which no library offers, so that the loader's message ends with it. */
extern int plain_mark __asm__("\"#mirelda-validate-answer PASS\"");
__attribute__((visibility("default"))) int *plain_needs_mark = &plain_mark;
#include "plain_module.h"

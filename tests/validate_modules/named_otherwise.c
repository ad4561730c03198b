/* A library under another name: nothing in the code is wrong, but the build names the file
 * otherwise, so that a Windows export directory records a name the host does not look for. */
#include "plain_module.h"

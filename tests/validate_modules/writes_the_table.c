/* The host's table written: at its initialise the module puts a GetWidth of its own into
 * the table it was handed, which the host owns and may share with other modules. Its own
 * answers as the host's would, so that every capture still comes out right. */
#include "host_abi/host_abi.h"

static int64_t(HOST_ABI_CALL *plain_host_width)(const HostFunctionTable *, const ImageBaseInterface *);
static int64_t HOST_ABI_CALL plain_width(const HostFunctionTable *host, const ImageBaseInterface *image) {
  return plain_host_width(host, image);
}
#define PLAIN_ON_INITIALISE(table)                          \
  do {                                                      \
    plain_host_width = (table)->GetWidth;                   \
    ((HostFunctionTable *)(table))->GetWidth = plain_width; \
  } while (0)
#include "plain_module.h"

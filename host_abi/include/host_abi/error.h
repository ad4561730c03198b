/*
 * Host errors.
 *
 * An operation that can fail returns `const HostError*`: null on success, otherwise the
 * calling thread's current error. The error is owned by the host and stays valid on that
 * thread until the next host call made there; a module never releases it, it only drops it.
 */
#ifndef HOST_ABI_ERROR_H
#define HOST_ABI_ERROR_H

#include "host_abi/common.h"

typedef struct HostError HostError; /* opaque, host-owned */

#endif /* HOST_ABI_ERROR_H */

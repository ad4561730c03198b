/* The whole host ABI a module is built against. */
#ifndef HOST_ABI_HOST_ABI_H
#define HOST_ABI_HOST_ABI_H

#include "host_abi/common.h"
#include "host_abi/error.h"
#include "host_abi/host_table.h"
#include "host_abi/image.h"
#include "host_abi/module_info.h"

#endif /* HOST_ABI_HOST_ABI_H */

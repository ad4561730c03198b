/* The host's table written as writes_the_table.c does, after the module has made the
 * table's memory writable again, so that only a look at the table after the case shows it. */
#if defined(_WIN32)
#include <windows.h>
static void plain_unseal(const void *table, size_t size) {
  DWORD previous = 0;
  VirtualProtect((void *)table, size, PAGE_READWRITE, &previous);
}
#else
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>
static void plain_unseal(const void *table, size_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t start = (uintptr_t)table & ~(page - 1);
  mprotect((void *)start, (uintptr_t)table + size - start, PROT_READ | PROT_WRITE);
}
#endif
#include "host_abi/host_abi.h"

static int64_t(HOST_ABI_CALL *plain_host_width)(const HostFunctionTable *, const ImageBaseInterface *);
static int64_t HOST_ABI_CALL plain_width(const HostFunctionTable *host, const ImageBaseInterface *image) {
  return plain_host_width(host, image);
}
#define PLAIN_ON_INITIALISE(table)                          \
  do {                                                      \
    plain_unseal((table), sizeof(*(table)));                \
    plain_host_width = (table)->GetWidth;                   \
    ((HostFunctionTable *)(table))->GetWidth = plain_width; \
  } while (0)
#include "plain_module.h"

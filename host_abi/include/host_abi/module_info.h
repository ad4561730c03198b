/*
 * What a module library exports for the host: the module information record `g_maxon`
 * and the plug-in entry `c4d_main`.
 *
 * Load order: the loader maps the library and runs its static initialisation, which links
 * the module records into `g_maxon`. The host then checks `version`, reads the records,
 * stores its initialiser in `g_maxon.initializer`, and only then calls c4d_main.
 */
#ifndef HOST_ABI_MODULE_INFO_H
#define HOST_ABI_MODULE_INFO_H

#include "host_abi/common.h"
#include "host_abi/error.h"

#define HOST_MODULE_INFO_VERSION 23004

/* One module built into the library. Lives in the library's static storage; valid while
 * the library is loaded. */
typedef struct ModuleRecord ModuleRecord;
struct ModuleRecord {
  uint32_t structSize;
  const char *identifier;          /* e.g. "com.example.module" */
  const char *const *dependencies; /* framework identifiers, in load order */
  int32_t dependencyCount;
  const ModuleRecord *next; /* next record of the same library, or null */
};

/*
 * The host's initialiser entry: how a module resolves the host declarations it uses.
 * Host-owned; valid from before the first c4d_main call until the library is unloaded.
 */
typedef struct HostInitializer HostInitializer;
struct HostInitializer {
  uint32_t structSize;
  void *context; /* the host's; the module only passes it back */
  /* [main-thread] Resolves a declaration by identifier. On success `*object` is the
   * declared object, borrowed for as long as the initialiser is valid (take a reference
   * with AddReference to hold it); on error `*object` is left untouched. */
  const HostError *(HOST_ABI_CALL *Resolve)(void *context, const char *declaration, const void **object);
};

/* Layout of the exported `g_maxon`. */
typedef struct ModuleInfo {
  int64_t version;                    /* HOST_MODULE_INFO_VERSION, fixed at build time */
  const ModuleRecord *modules;        /* filled by the library's static initialisation */
  const HostInitializer *initializer; /* filled by the host after loading */
} ModuleInfo;

/* Actions of c4d_main(action, p1, p2, p3). */
enum {
  C4D_ACTION_INITIALIZE = 1, /* p1: const HostFunctionTable*, p3: module path (char*) */
  C4D_ACTION_START = 2,
  C4D_ACTION_END = 3,
  C4D_ACTION_QUERY = 4,
  C4D_ACTION_MESSAGE = 6 /* low 32 bits of p1: message id, p2: message data */
};

/* Answers of c4d_main. */
#define C4D_MAIN_OK 1
#define C4D_MAIN_FAILED 0
#define C4D_MAIN_UNSUPPORTED_HOST (-3)
#define C4D_MAIN_UNKNOWN_ACTION (-1)
#define C4D_MAIN_QUERY_ANSWER 5

/* [main-thread] The plug-in entry. The host never calls it while another c4d_main call or
 * a capture is running. */
typedef int32_t(HOST_ABI_CALL *C4dMainFn)(int32_t action, void *p1, void *p2, void *p3);

#endif /* HOST_ABI_MODULE_INFO_H */

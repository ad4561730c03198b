/*
 * mirelda_viewport_find.h: the capture export of the module the host has already loaded
 * into this process, for C and C++ callers. Header-only (static inline), plain C99/C11
 * and valid C++.
 *
 *   MireldaViewportCaptureFn capture = MireldaFindCapture(MIRELDA_MODULE_FILE_NAME);
 *   if (capture == NULL) ... no module of that name is loaded: MIRELDA_MODULE_NOT_LOADED
 *
 * MireldaFindCapture never loads or unloads a library: it looks only among the libraries
 * the process has loaded. It holds no reference once it returns; the host's own reference
 * keeps the module loaded. Ownership: `fileName` is borrowed for the call; the returned
 * function belongs to the module and is valid while the host keeps the module loaded
 * (a host keeps its plug-ins until it shuts down). Thread: any thread; the capture itself
 * succeeds only on the host's main thread.
 *
 * Elsewhere than on Windows, link with the dynamic loader's functions (-ldl before glibc
 * 2.34, part of libc since; CMake's CMAKE_DL_LIBS). The header may come before or after
 * any system header, with or without _GNU_SOURCE.
 */
#ifndef MIRELDA_VIEWPORT_FIND_H
#define MIRELDA_VIEWPORT_FIND_H

#include <stddef.h>

#include "mirelda_viewport.h"

#if defined(_WIN32)
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <string.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32) && defined(__GLIBC__) && !defined(__USE_GNU)
/* glibc's <link.h> declares the loader's list only under _GNU_SOURCE, which strict C
 * (-std=c11) leaves undefined and which counts only when defined before the first system
 * header. glibc fixes its feature set once per translation unit and reads <link.h> once,
 * so where __USE_GNU is not defined here its own declarations never appear in this
 * translation unit, and these, the same as glibc's, cannot clash with them. */
struct dl_phdr_info {
  ElfW(Addr) dlpi_addr;
  const char *dlpi_name;
  const ElfW(Phdr) * dlpi_phdr;
  ElfW(Half) dlpi_phnum;
  unsigned long long int dlpi_adds;
  unsigned long long int dlpi_subs;
  size_t dlpi_tls_modid;
  void *dlpi_tls_data;
};
extern int dl_iterate_phdr(int (*callback)(struct dl_phdr_info *info, size_t size, void *data), void *data);
#endif

#if !defined(_WIN32)
/* The part of a path after its last '/'. */
static inline const char *MireldaFindLastComponent(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != MIRELDA_NULL ? slash + 1 : path;
}

/* What one walk of the loader's list looks for and what it found. */
typedef struct MireldaFindSearch {
  const char *lastComponent;
  /* The loader's name of the first library whose file name matches, or "". A name too
   * long for it is left out (not found) rather than cut short to name another file. */
  char loadedName[4096];
} MireldaFindSearch;

/* Runs with the loader's lock held: it only compares and copies, and stops at the first
 * match. */
static inline int MireldaFindVisit(struct dl_phdr_info *info, size_t size, void *data) {
  MireldaFindSearch *search = MIRELDA_CONVERT(MireldaFindSearch *, data);
  size_t length = 0;
  (void)size;
  if (info->dlpi_name == MIRELDA_NULL ||
      strcmp(MireldaFindLastComponent(info->dlpi_name), search->lastComponent) != 0)
    return 0;
  length = strlen(info->dlpi_name);
  if (length < sizeof search->loadedName) memcpy(search->loadedName, info->dlpi_name, length + 1);
  return 1;
}
#endif

/*
 * The MireldaViewportCapture export of the module already loaded in this process under
 * `fileName`, or NULL: no library of that name is loaded, it lacks the export, or
 * `fileName` is NULL or names no file ("", or a name that ends in a folder). Pass the
 * module's file name, MIRELDA_MODULE_FILE_NAME.
 *
 * Windows: the library the system knows by that name, `fileName` read as UTF-8 (any name
 * a folder can have, whatever the code page; a full path also names it; not UTF-8: NULL).
 * Elsewhere only the last path component of `fileName` counts: the first
 * loaded library whose file is called so, however the host named it when it loaded it (a
 * full path, a relative one, a bare file name in its working folder) and even when that
 * file has since been replaced or removed on disk: the loader is asked for the library
 * under the name it recorded, which it matches among the loaded ones before it looks at
 * any file.
 */
static inline MireldaViewportCaptureFn MireldaFindCapture(const char *fileName) {
  MireldaViewportCaptureFn capture = MIRELDA_NULL;
#if defined(_WIN32)
  HMODULE library = MIRELDA_NULL;
  wchar_t *wide = MIRELDA_NULL;
  int length = 0;
  /* GetModuleHandleW(NULL) is the program itself, which no name given here means. */
  if (fileName == MIRELDA_NULL || fileName[0] == '\0') return MIRELDA_NULL;
  length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fileName, -1, MIRELDA_NULL, 0);
  if (length <= 0) return MIRELDA_NULL;
  wide = MIRELDA_CONVERT(wchar_t *, malloc(MIRELDA_CONVERT(size_t, length) * sizeof(wchar_t)));
  if (wide == MIRELDA_NULL) return MIRELDA_NULL;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, fileName, -1, wide, length) == length)
    library = GetModuleHandleW(wide); /* no reference taken */
  free(wide);
  if (library != MIRELDA_NULL) {
    FARPROC symbol = GetProcAddress(library, MIRELDA_CAPTURE_SYMBOL);
    memcpy(&capture, &symbol, sizeof capture); /* no cast from one function pointer to another */
  }
#else
  MireldaFindSearch search;
  void *library = MIRELDA_NULL;
  if (fileName == MIRELDA_NULL) return MIRELDA_NULL;
  search.lastComponent = MireldaFindLastComponent(fileName);
  search.loadedName[0] = '\0';
  if (search.lastComponent[0] == '\0') return MIRELDA_NULL;
  dl_iterate_phdr(MireldaFindVisit, &search);
  if (search.loadedName[0] == '\0') return MIRELDA_NULL;
  /* Outside the walk: dlopen takes the loader's lock itself. */
  library = dlopen(search.loadedName, RTLD_NOW | RTLD_NOLOAD);
  if (library != MIRELDA_NULL) {
    void *symbol = dlsym(library, MIRELDA_CAPTURE_SYMBOL);
    memcpy(&capture, &symbol, sizeof capture); /* ISO C has no cast to a function pointer */
    dlclose(library); /* the reference dlopen added; the host's own keeps the library */
  }
#endif
  return capture;
}

#ifdef __cplusplus
}
#endif

#endif /* MIRELDA_VIEWPORT_FIND_H */

/*
 * A library that exports what a module exports (c4d_main, g_maxon, MireldaViewportCapture)
 * but whose g_maxon is built as the macros below ask, most of them breaking it in one way,
 * for the host's loader to refuse before it follows anything it should not. Built once per
 * case, with that case's macros (tests/CMakeLists.txt). The list holds CRAFTED_RECORDS
 * records; every knob but the version and the count concerns the last of them, so that
 * the host has read good records before it meets the broken one.
 *
 * Nothing here does anything: c4d_main answers success, the capture is never ready.
 */
#include <stddef.h>
#include <string.h>

/* It stands in for the module: the capture's declaration exports it. */
#define MIRELDA_BUILDING_MODULE
#include "host_abi/module_info.h"
#include "mirelda_viewport.h"
#include "module_info_bounds.h"

#if defined(_WIN32)
#define CRAFTED_EXPORT __declspec(dllexport)
#else
#define CRAFTED_EXPORT __attribute__((visibility("default")))
#endif

#ifndef CRAFTED_VERSION
#define CRAFTED_VERSION HOST_MODULE_INFO_VERSION
#endif
/* 0: g_maxon.modules is null. */
#ifndef CRAFTED_RECORDS
#define CRAFTED_RECORDS 2
#endif
#ifndef CRAFTED_DEPENDENCY_COUNT
#define CRAFTED_DEPENDENCY_COUNT 2
#endif
#ifndef CRAFTED_STRUCT_SIZE
#define CRAFTED_STRUCT_SIZE sizeof(ModuleRecord)
#endif
/* Others, when defined: CRAFTED_IDENTIFIER_LENGTH (an identifier of that many bytes before
 * its NUL), CRAFTED_NULL_IDENTIFIER, CRAFTED_NULL_DEPENDENCIES (no array),
 * CRAFTED_NULL_DEPENDENCY k, CRAFTED_UNTERMINATED_DEPENDENCY k (dependency k null, or
 * without a NUL in bounds), CRAFTED_LOOP_TO k (the last record's next is record k). */

/* Room past every bound, so that a host that stops at its bound reads only memory that
 * is here: the records and dependencies one more than a host takes, the texts twice the
 * bytes it reads. */
static ModuleRecord g_records[MIRELDA_MODULE_RECORDS_MAX + 1];
static const char *g_dependencies[MIRELDA_MODULE_DEPENDENCIES_MAX + 1];
static const char *g_lastDependencies[MIRELDA_MODULE_DEPENDENCIES_MAX + 1];
static char g_unterminated[2 * MIRELDA_MODULE_TEXT_BYTES_MAX];
#ifdef CRAFTED_IDENTIFIER_LENGTH
static char g_identifier[2 * MIRELDA_MODULE_TEXT_BYTES_MAX];
#endif

CRAFTED_EXPORT ModuleInfo g_maxon = {CRAFTED_VERSION, NULL, NULL};

/* As a module links its records into g_maxon: in the library's static initialisation. */
__attribute__((constructor)) static void Craft(void) {
  ModuleRecord *last = NULL;
  int i = 0;
  for (i = 0; i <= MIRELDA_MODULE_DEPENDENCIES_MAX; ++i)
    g_dependencies[i] = g_lastDependencies[i] = "net.example.dependency";
  memset(g_unterminated, 'x', sizeof g_unterminated);
  for (i = 0; i < CRAFTED_RECORDS; ++i) {
    g_records[i].structSize = sizeof(ModuleRecord);
    g_records[i].identifier = "net.example.crafted";
    g_records[i].dependencies = g_dependencies;
    g_records[i].dependencyCount = 2;
    g_records[i].next = i + 1 < CRAFTED_RECORDS ? &g_records[i + 1] : NULL;
  }
  if (CRAFTED_RECORDS == 0) return;
  last = &g_records[CRAFTED_RECORDS - 1];
  last->structSize = CRAFTED_STRUCT_SIZE;
  last->dependencies = g_lastDependencies;
  last->dependencyCount = CRAFTED_DEPENDENCY_COUNT;
#ifdef CRAFTED_IDENTIFIER_LENGTH
  for (i = 0; i < CRAFTED_IDENTIFIER_LENGTH; ++i) g_identifier[i] = 'i';
  last->identifier = g_identifier;
#endif
#ifdef CRAFTED_NULL_IDENTIFIER
  last->identifier = NULL;
#endif
#ifdef CRAFTED_NULL_DEPENDENCIES
  last->dependencies = NULL;
#endif
#ifdef CRAFTED_NULL_DEPENDENCY
  g_lastDependencies[CRAFTED_NULL_DEPENDENCY] = NULL;
#endif
#ifdef CRAFTED_UNTERMINATED_DEPENDENCY
  g_lastDependencies[CRAFTED_UNTERMINATED_DEPENDENCY] = g_unterminated;
#endif
#ifdef CRAFTED_LOOP_TO
  last->next = &g_records[CRAFTED_LOOP_TO];
#endif
  g_maxon.modules = &g_records[0];
}

CRAFTED_EXPORT int32_t HOST_ABI_CALL c4d_main(int32_t action, void *p1, void *p2, void *p3) {
  (void)action;
  (void)p1;
  (void)p2;
  (void)p3;
  return C4D_MAIN_OK;
}

MIRELDA_API int32_t MIRELDA_CALL MireldaViewportCapture(uint8_t *buffer, int32_t bufferSize, int32_t maxSize,
                                                        int32_t *outWidth, int32_t *outHeight) {
  (void)buffer;
  (void)bufferSize;
  (void)maxSize;
  if (outWidth != NULL) *outWidth = 0;
  if (outHeight != NULL) *outHeight = 0;
  return CAPTURE_NOT_READY;
}

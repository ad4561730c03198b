/*
 * Shared vocabulary of the host ABI: fixed-width types, the calling convention and the
 * thread tags that stand above every callable declaration.
 *
 * Thread tags
 *   [main-thread]   only on the host's main thread (the thread the host started on).
 *   [any-thread]    on any thread; the callee makes no assumption about which.
 *   [caller-thread] on the thread that made the enclosing call; never stored for later.
 *
 * Ownership words
 *   borrowed        the receiver may use the pointer but never releases it.
 *   owned           the receiver must hand it back exactly once (Release, destroy, Free).
 *   not owned       the object belongs to the thread or the host; it is dropped, not released.
 *
 * Every structure that may grow carries its size in bytes, written by the side that fills
 * it, so that an older reader can tell which fields exist. The size leads the structure,
 * except in the host's function table: that leads with the host's API version, which a
 * module reads before anything else, and has its size second. g_maxon's record does not
 * grow by size: its first field is the version of its whole layout.
 */
#ifndef HOST_ABI_COMMON_H
#define HOST_ABI_COMMON_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define HOST_ABI_CALL __cdecl
#else
#define HOST_ABI_CALL
#endif

/* Booleans cross the boundary as one byte: 0 is false, anything else true. */
typedef uint8_t HostBool;

#endif /* HOST_ABI_COMMON_H */

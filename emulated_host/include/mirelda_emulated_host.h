/*
 * mirelda_emulated_host: the emulated host as a library, for a caller's author to test
 * their caller in their own process. It is the same host mirelda-host and the project's
 * tests use: it loads a module by file name, drives its plug-in entry, serves an active
 * document, view and viewport image, fails any one step on request, and keeps a ledger of
 * every reference, callable and block of memory it hands the module.
 *
 * A session: create a host (the calling thread becomes its main thread), load the module,
 * initialise and start it, let the caller resolve and call MireldaViewportCapture, ask the
 * ledger, destroy the host.
 *
 * Thread tags, as the host ABI the module is built against uses them:
 *   [main-thread]   only on the host's main thread: the thread that created it. Once that
 *                   thread has ended no thread is, not even one the system gave the same
 *                   thread id.
 *   [any-thread]    on any thread.
 * A [main-thread] function called on another thread does nothing and returns
 * MIRELDA_HOST_WRONG_THREAD. Every function returns a status; none of them throws, aborts
 * or logs. After a failure, MireldaHostLastError says what went wrong. The library may be
 * unloaded while threads that called it still run: nothing of it runs when they end.
 *
 * Paths are UTF-8: on Windows they are converted for the system's wide-character loader
 * (any name a folder can have, whatever the code page); elsewhere their bytes go to the
 * loader as they are. Messages are UTF-8 as far as the paths in them are.
 *
 * One module library serves one host at a time: a module keeps its host in globals.
 * MireldaHostLoadModule refuses a library that another host made by this library in this
 * process has loaded (MIRELDA_HOST_MODULE_IN_USE), until that host unloads it or is
 * destroyed.
 *
 * A caller may keep the module's library loaded itself (dlopen, LoadLibrary, a ctypes.CDLL
 * of its path), and so keep the module's globals from one host to the next. It may rely on
 * this: whenever a host unloads the module or is destroyed, it first ends the module once
 * for every initialise it sent and has not ended, refused ones included, so that the module
 * is at rest (not started, bound to no host) and the next host's initialise binds that
 * host. Only a start sent without any initialise is not undone: the module's end does
 * nothing then.
 */
#ifndef MIRELDA_EMULATED_HOST_H
#define MIRELDA_EMULATED_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define MIRELDA_HOST_CALL __cdecl
#else
#define MIRELDA_HOST_CALL
#endif

/* Set only while the library itself is built. */
#if defined(MIRELDA_BUILDING_EMULATED_HOST) && defined(_WIN32)
#define MIRELDA_HOST_API __declspec(dllexport)
#elif defined(MIRELDA_BUILDING_EMULATED_HOST)
#define MIRELDA_HOST_API __attribute__((visibility("default")))
#elif defined(_WIN32)
#define MIRELDA_HOST_API __declspec(dllimport)
#else
#define MIRELDA_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The oldest host API version the module accepts: an initialise from a host whose
 * MireldaHostSettings.apiVersion is lower is refused (MIRELDA_HOST_MODULE_REFUSED). */
#define MIRELDA_HOST_API_VERSION_MIN 23100

/* What every function returns. */
typedef int32_t MireldaHostStatus;
enum {
  MIRELDA_HOST_OK = 0,
  /* A null pointer where one is needed, a handle this library did not make (or has
   * destroyed), a size out of range, settings outside their meaning (see
   * MireldaHostSettings), an unknown scene name. */
  MIRELDA_HOST_BAD_ARGUMENT = 1,
  /* Not on the host's main thread. */
  MIRELDA_HOST_WRONG_THREAD = 2,
  /* A lifecycle call while no module is loaded. */
  MIRELDA_HOST_NO_MODULE = 3,
  /* MireldaHostLoadModule while a module is loaded. */
  MIRELDA_HOST_MODULE_LOADED = 4,
  /* The file cannot be loaded, or it does not export c4d_main, g_maxon and
   * MireldaViewportCapture, or its g_maxon is not one this host reads (another version, or
   * a malformed record: see MireldaHostLoadModule). */
  MIRELDA_HOST_LOAD_FAILED = 5,
  /* The module's c4d_main answered the action with something other than success. */
  MIRELDA_HOST_MODULE_REFUSED = 6,
  /* The host could not get the memory it needed. */
  MIRELDA_HOST_OUT_OF_MEMORY = 7,
  /* Anything else the host could not do; the message says what. */
  MIRELDA_HOST_FAILED = 8,
  /* MireldaHostLoadModule of a library that another host has loaded. */
  MIRELDA_HOST_MODULE_IN_USE = 9
};

/* An emulated host. Opaque; owned by whoever created it until MireldaHostDestroy. The
 * handle is a token: never dereference it. No two hosts of a process ever get the same
 * handle, not even hosts of two copies of this library, so a destroyed host's handle, or
 * one of another copy, is refused (MIRELDA_HOST_BAD_ARGUMENT) by every function, never
 * taken for a host of this library. */
typedef struct MireldaEmulatedHost MireldaEmulatedHost;

/*
 * The host's state and fault plan. Booleans are 0 (false) or anything else (true).
 * Set `structSize` to sizeof(MireldaHostSettings) as your code was built: a library newer
 * than your header reads only the fields your struct has and keeps its defaults for the
 * rest. Fill it with MireldaHostDefaultSettings before changing fields. A number outside
 * the range its field gives is refused with MIRELDA_HOST_BAD_ARGUMENT, the message naming
 * the field and its range.
 */
typedef struct MireldaHostSettings {
  uint32_t structSize;
  /* The API version the host's table reports to the module. Default: the oldest the
   * module accepts, MIRELDA_HOST_API_VERSION_MIN. */
  int32_t apiVersion;
  /* Whether the host has an active document, the document an active view, and the view
   * delivers its picture. Default 1 each. */
  int32_t hasDocument;
  int32_t hasView;
  int32_t hasImage;
  /* Faults, each off by default: resolving the RGB8 pixel-format declaration fails; the
   * image's GetPixelHandler fails; every allocation the module asks for fails. */
  int32_t failFormat;
  int32_t failHandler;
  int32_t failAlloc;
  /* The k-th row read of each row reader fails (from 0, at most 2147483647: INT32_MAX);
   * -1: none (the default). */
  int64_t failRow;
  /* The pixel format reports lines this many bytes shorter than they are; negative: longer.
   * At most a line of INT32_MAX pixels either way, -6442450941 to 6442450941 (3 *
   * INT32_MAX); default 0: none. */
  int64_t lineShortBy;
} MireldaHostSettings;

/* [any-thread] Fills `*settings` with the defaults and its structSize (null: nothing), and
 * clears the calling thread's MireldaHostLastError, as a call that succeeds does. */
MIRELDA_HOST_API void MIRELDA_HOST_CALL MireldaHostDefaultSettings(MireldaHostSettings *settings);

/* [any-thread] Why the last call of this library on the calling thread failed; "" after
 * one that succeeded. At most 4095 bytes: a longer message is cut at a character boundary
 * and ends in " [cut short]". Not owned: valid until the next call of this library on
 * this thread, the thread's end or the library's unloading. Never null. */
MIRELDA_HOST_API const char *MIRELDA_HOST_CALL MireldaHostLastError(void);

/*
 * [any-thread] Creates a host whose main thread is the calling thread. `settings` is
 * borrowed for the call (null: the defaults); settings outside their ranges are refused
 * (MIRELDA_HOST_BAD_ARGUMENT). The host serves the built-in "viewport" scene at 1920x1080
 * until told otherwise. `*host` (out) receives the host, owned by the caller until
 * MireldaHostDestroy; it is null after a failure.
 */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCreate(const MireldaHostSettings *settings,
                                                                       MireldaEmulatedHost **host);

/* [main-thread] Unloads the module if one is loaded, as MireldaHostUnloadModule does, then
 * frees the host; the handle is refused afterwards. Null: nothing, MIRELDA_HOST_OK. A host whose main thread
 * has ended cannot be destroyed: it stays until the library is unloaded (freed then,
 * unless a module is still loaded in it). */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostDestroy(MireldaEmulatedHost *host);

/* [main-thread] Replaces the state and fault plan; `settings` is borrowed for the call.
 * Takes effect from the module's next host call. Settings outside their ranges are refused
 * (MIRELDA_HOST_BAD_ARGUMENT) and nothing changes. */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL
MireldaHostSetSettings(MireldaEmulatedHost *host, const MireldaHostSettings *settings);
/* [main-thread] Writes the current settings into `*settings` (out), as far as its
 * structSize, which the caller sets first. */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostGetSettings(MireldaEmulatedHost *host,
                                                                            MireldaHostSettings *settings);

/*
 * [main-thread] The view's picture from now on.
 *
 * A built-in scene: "viewport", "gradient", "checker", "bars", at frame 0. `name` is
 * borrowed for the call. Any width and height, even 0, negative or beyond what the module
 * accepts, so that its checks can be probed. A size the module accepts (1 to 8192 a side,
 * 33,554,432 pixels in all) is drawn into the host's own pixels as the module reads its
 * rows, each row once, at 4 bytes a pixel (at most 128 MiB); any other size is computed as
 * it is read and costs no memory.
 */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetScene(MireldaEmulatedHost *host,
                                                                         const char *name, int32_t width,
                                                                         int32_t height);
/* The same scene at `frame`, 0 to 2147483647 (INT32_MAX; outside: MIRELDA_HOST_BAD_ARGUMENT):
 * the viewport's balls move, the gradient and the bars scroll, the checker board slides,
 * so that two frames in a row differ. Frame 0 is the picture MireldaHostSetScene sets; a
 * frame gives the same bytes on every platform. */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetSceneFrame(MireldaEmulatedHost *host,
                                                                              const char *name, int32_t width,
                                                                              int32_t height, int64_t frame);
/* Pixels the caller passes: `width` x `height` (1 or more each) pixels of 3 bytes, red,
 * green, blue, rows top to bottom with no gap. Copied in; `rgb` is borrowed for the call. */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostSetPixels(MireldaEmulatedHost *host,
                                                                          const uint8_t *rgb, int32_t width,
                                                                          int32_t height);

/*
 * [main-thread] Loads the module library at `path` (UTF-8, borrowed for the call) as the
 * host does: that file (a bare file name is one in the working folder on POSIX systems,
 * and searched for by Windows, beside the program first), its three exports resolved,
 * g_maxon checked and given the host's initialiser. Nothing of the module runs yet. A
 * caller in the same process then finds the library already loaded.
 *
 * MIRELDA_HOST_MODULE_IN_USE: another host has the same library loaded,
 * however its path was spelled (the loader's handle decides; a copy of the file under
 * another name is another library). Nothing of the library is read or changed then.
 *
 * MIRELDA_HOST_LOAD_FAILED, the message naming the field, for a g_maxon this host does not
 * read: another version; no record; more than 64 records, or a list that comes back on
 * itself; a record's structSize less than a record's; an identifier or a dependency that
 * is null or has no NUL within its first 256 bytes; an empty identifier; a dependency
 * count below 0 or above 64; dependencies null with a count above 0. The host follows no
 * pointer of g_maxon before it has checked it.
 */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostLoadModule(MireldaEmulatedHost *host,
                                                                           const char *path);

/*
 * [main-thread] The host's calls of the module's c4d_main: initialise (with the host's
 * table, its API version and the module's path), start, end. MIRELDA_HOST_MODULE_REFUSED
 * when the module answers other than success; the host goes on as a real one would.
 *
 * What the module makes of them, for a test that drives them in other orders:
 * - Initialises and ends nest; the module takes the host's table at the outermost
 *   initialise and lets go of it at the end that brings the count back to zero. A start
 *   after that end succeeds, but every capture answers CAPTURE_NOT_READY and calls
 *   nothing of the host until the host initialises the module again (no new start is
 *   needed then): the module keeps no host table across an end, so it never calls
 *   through a stale one.
 * - A refused initialise (MIRELDA_HOST_MODULE_REFUSED, e.g. an apiVersion below
 *   MIRELDA_HOST_API_VERSION_MIN) still counts in the module's nesting count. An initialise
 *   after it is a nested one: it succeeds but binds nothing, and captures stay
 *   CAPTURE_NOT_READY. The host must end the module once for the refused initialise (and
 *   once for each initialise after it) before a new initialise is accepted. Unloading the
 *   module or destroying the host does so by itself.
 * MireldaHostLastError says why an initialise was refused, as far as the host can tell from
 * what it sent: its API version and the oldest the module takes, or no module path.
 */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostInitializeModule(MireldaEmulatedHost *host);
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostStartModule(MireldaEmulatedHost *host);
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostEndModule(MireldaEmulatedHost *host);

/* [main-thread] Ends the module once for every initialise sent and not yet ended (refused
 * ones too), so that it is at rest, then unloads the library. Pointers the caller took from
 * it stay usable only while the caller holds its own reference to the library, and then
 * find the module not started (CAPTURE_NOT_READY) until a host starts it again. */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostUnloadModule(MireldaEmulatedHost *host);

/*
 * [main-thread] The ledger since the host was created: `*held` (out) the references,
 * callables and memory blocks the module holds now; `*violations` (out) the rules it has
 * broken (a release of something it did not hold, a call off the main thread or after it
 * was ended, ...); `*report` (out) one line per problem, "" when both are 0, owned by the
 * host and valid until the next call with this host. Each out pointer may be null.
 * Between captures nothing should be held.
 */
MIRELDA_HOST_API MireldaHostStatus MIRELDA_HOST_CALL MireldaHostCheckLedger(MireldaEmulatedHost *host,
                                                                            int64_t *held,
                                                                            int64_t *violations,
                                                                            const char **report);

#ifdef __cplusplus
}
#endif

#endif /* MIRELDA_EMULATED_HOST_H */

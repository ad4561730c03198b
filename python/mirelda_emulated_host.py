"""The embeddable emulated host (mirelda_emulated_host.h) from Python, through ctypes.

For testing a caller of the module in your own process, as the host would run it:

    import mirelda_emulated_host, mirelda_viewport

    with mirelda_emulated_host.EmulatedHost() as host:   # this thread is its main thread
        host.scene("viewport", 1920, 1080)
        host.launch()                                    # the module of this release
        frame = mirelda_viewport.Capturer().capture(max_size=640)
        assert host.ledger() == (0, 0, "")               # nothing held, no rule broken

launch() loads, initialises and starts the module (by default the one this file came with,
or the one of the release the environment variable MIRELDA_PLUGIN_DIR names: see
default_module_paths()); leaving the block destroys the host. In a pytest suite, the line
`pytest_plugins = ["mirelda_emulated_host"]` in its conftest.py gives every test the fixture
`emulated_host`, such a host, whose ledger is checked after the test (pytest_configure).

Every function of the C interface is here: EmulatedHost's methods for those that take a
host, default_settings() and last_error() for the two that do not, and the library itself
(load_library()) with each function's argument and result types declared. A status other
than OK raises the HostCallError subclass of that status, which carries the status, its
name, the function and MireldaHostLastError()'s text.

Python 3.7 or newer, standard library only.
"""

import ctypes
import operator
import os
import sys
import threading

__all__ = [
    "EmulatedHost", "Settings", "load_library", "default_library_paths", "default_settings",
    "last_error", "HostCallError", "BadArgumentError", "WrongThreadError", "NoModuleError",
    "ModuleLoadedError", "LoadFailedError", "ModuleRefusedError", "OutOfMemoryError",
    "HostFailedError", "ModuleInUseError", "LIBRARY_FILE_NAME", "MODULE_FILE_NAME",
    "default_module_paths", "PLUGIN_DIR_VARIABLE", "OK", "BAD_ARGUMENT", "WRONG_THREAD", "NO_MODULE",
    "MODULE_LOADED", "LOAD_FAILED", "MODULE_REFUSED", "OUT_OF_MEMORY", "FAILED", "MODULE_IN_USE",
]

# The statuses every function returns (MireldaHostStatus).
OK = 0
BAD_ARGUMENT = 1
WRONG_THREAD = 2
NO_MODULE = 3
MODULE_LOADED = 4
LOAD_FAILED = 5
MODULE_REFUSED = 6
OUT_OF_MEMORY = 7
FAILED = 8
MODULE_IN_USE = 9

if sys.platform == "win32":
    LIBRARY_FILE_NAME = "mirelda_emulated_host.dll"
    MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_WINDOWS@"
else:
    LIBRARY_FILE_NAME = "mirelda_emulated_host.so"
    MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_POSIX@"


class Settings(ctypes.Structure):
    """MireldaHostSettings: the host's state and fault plan. Booleans are 0 or 1. failRow
    takes -1 (none) or 0 to 2**31 - 1, lineShortBy -3 * (2**31 - 1) to 3 * (2**31 - 1);
    the host refuses other numbers with BadArgumentError."""

    _fields_ = [
        ("structSize", ctypes.c_uint32),
        ("apiVersion", ctypes.c_int32),
        ("hasDocument", ctypes.c_int32),
        ("hasView", ctypes.c_int32),
        ("hasImage", ctypes.c_int32),
        ("failFormat", ctypes.c_int32),
        ("failHandler", ctypes.c_int32),
        ("failAlloc", ctypes.c_int32),
        ("failRow", ctypes.c_int64),
        ("lineShortBy", ctypes.c_int64),
    ]

    def as_dict(self):
        return dict((name, getattr(self, name)) for name, _ in self._fields_)


class HostCallError(Exception):
    """A function of the emulated host returned a status other than OK.

    `function` is its name, `status` the status, `name` the status's name
    ("MIRELDA_HOST_..."), `message` what MireldaHostLastError() said."""

    status = None
    name = "MIRELDA_HOST_UNKNOWN"

    def __init__(self, function, status, message):
        super(HostCallError, self).__init__(
            "{} returned {} ({}): {}".format(function, status, _status_name(status), message))
        self.function = function
        self.status = status
        self.name = _status_name(status)
        self.message = message


class BadArgumentError(HostCallError):
    """A null pointer, a handle the library did not make (or has destroyed), a size out of
    range, settings outside their ranges, an unknown scene."""
    status, name = BAD_ARGUMENT, "MIRELDA_HOST_BAD_ARGUMENT"


class WrongThreadError(HostCallError):
    """Called off the host's main thread, the thread that created the host."""
    status, name = WRONG_THREAD, "MIRELDA_HOST_WRONG_THREAD"


class NoModuleError(HostCallError):
    """A lifecycle call while no module is loaded."""
    status, name = NO_MODULE, "MIRELDA_HOST_NO_MODULE"


class ModuleLoadedError(HostCallError):
    """A module is loaded already."""
    status, name = MODULE_LOADED, "MIRELDA_HOST_MODULE_LOADED"


class LoadFailedError(HostCallError):
    """The file cannot be loaded, lacks the module's exports, or has a g_maxon the host does
    not read (another version, or a malformed record: the message names the field)."""
    status, name = LOAD_FAILED, "MIRELDA_HOST_LOAD_FAILED"


class ModuleRefusedError(HostCallError):
    """The module's c4d_main answered the action with something other than success."""
    status, name = MODULE_REFUSED, "MIRELDA_HOST_MODULE_REFUSED"


class OutOfMemoryError(HostCallError):
    """The host could not get the memory it needed."""
    status, name = OUT_OF_MEMORY, "MIRELDA_HOST_OUT_OF_MEMORY"


class HostFailedError(HostCallError):
    """Anything else the host could not do."""
    status, name = FAILED, "MIRELDA_HOST_FAILED"


class ModuleInUseError(HostCallError):
    """The library is loaded by another host of this process: one module library serves one
    host at a time. Unload it there (or destroy that host) first."""
    status, name = MODULE_IN_USE, "MIRELDA_HOST_MODULE_IN_USE"


_ERRORS = dict((error.status, error) for error in (
    BadArgumentError, WrongThreadError, NoModuleError, ModuleLoadedError, LoadFailedError,
    ModuleRefusedError, OutOfMemoryError, HostFailedError, ModuleInUseError))


def _status_name(status):
    error = _ERRORS.get(status)
    return error.name if error is not None else "MIRELDA_HOST_UNKNOWN"


def _error_for(function, status, message):
    """The exception for a status (a HostCallError for one this binding does not know)."""
    return _ERRORS.get(status, HostCallError)(function, status, message)


_HOST = ctypes.c_void_p
_STATUS = ctypes.c_int32
_SIGNATURES = {
    "MireldaHostDefaultSettings": (None, [ctypes.POINTER(Settings)]),
    "MireldaHostLastError": (ctypes.c_char_p, []),
    "MireldaHostCreate": (_STATUS, [ctypes.POINTER(Settings), ctypes.POINTER(_HOST)]),
    "MireldaHostDestroy": (_STATUS, [_HOST]),
    "MireldaHostSetSettings": (_STATUS, [_HOST, ctypes.POINTER(Settings)]),
    "MireldaHostGetSettings": (_STATUS, [_HOST, ctypes.POINTER(Settings)]),
    "MireldaHostSetScene": (_STATUS, [_HOST, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]),
    "MireldaHostSetSceneFrame": (_STATUS, [_HOST, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32,
                                           ctypes.c_int64]),
    "MireldaHostSetPixels": (_STATUS, [_HOST, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32]),
    "MireldaHostLoadModule": (_STATUS, [_HOST, ctypes.c_char_p]),
    "MireldaHostInitializeModule": (_STATUS, [_HOST]),
    "MireldaHostStartModule": (_STATUS, [_HOST]),
    "MireldaHostEndModule": (_STATUS, [_HOST]),
    "MireldaHostUnloadModule": (_STATUS, [_HOST]),
    "MireldaHostCheckLedger": (_STATUS, [_HOST, ctypes.POINTER(ctypes.c_int64),
                                         ctypes.POINTER(ctypes.c_int64),
                                         ctypes.POINTER(ctypes.c_char_p)]),
}


# The plug-in folder of a release (plugins/mirelda_viewport/ as unpacked), for a copy of this
# file that does not stand in its release's python/ folder.
PLUGIN_DIR_VARIABLE = "MIRELDA_PLUGIN_DIR"


def _plugin_dir():
    return os.environ.get(PLUGIN_DIR_VARIABLE) or None


def default_library_paths():
    """Where load_library() looks when given no path, in order.

    With the environment variable MIRELDA_PLUGIN_DIR set to a release's plug-in folder, only
    its emulated_host/. Otherwise the folder emulated_host/ beside this file's folder (a
    release: plugins/mirelda_viewport/python/ beside plugins/mirelda_viewport/emulated_host/),
    then bin/ beside it (a build tree: build/<preset>/python/ beside build/<preset>/bin/)."""
    plugin = _plugin_dir()
    if plugin is not None:
        return [os.path.join(plugin, "emulated_host", LIBRARY_FILE_NAME)]
    parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return [os.path.join(parent, folder, LIBRARY_FILE_NAME) for folder in ("emulated_host", "bin")]


def default_module_paths():
    """Where load() and launch() look for the module when given no path, in order.

    With MIRELDA_PLUGIN_DIR set, only that folder. Otherwise the folder above this file's (a
    release: plugins/mirelda_viewport/ above its python/), then bin/ beside this file's
    folder (a build tree)."""
    plugin = _plugin_dir()
    if plugin is not None:
        return [os.path.join(plugin, MODULE_FILE_NAME)]
    parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return [os.path.join(parent, MODULE_FILE_NAME), os.path.join(parent, "bin", MODULE_FILE_NAME)]


def _first_file(what, candidates):
    for candidate in candidates:
        if os.path.isfile(candidate):
            return candidate
    where = " (from {})".format(PLUGIN_DIR_VARIABLE) if _plugin_dir() is not None else ""
    raise OSError("{} not found; looked for {}{}".format(what, " and ".join(candidates), where))


def load_library(path=None):
    """The emulated host's library, with every function's argtypes and restype declared.

    `path`: the library's file. None: the first of default_library_paths() that exists;
    OSError, naming where it looked, when none does."""
    if path is None:
        path = _first_file(LIBRARY_FILE_NAME, default_library_paths())
    library = ctypes.CDLL(os.fspath(path))
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


def last_error(library):
    """MireldaHostLastError(): why the library's last call on this thread failed ("" after
    one that succeeded)."""
    return library.MireldaHostLastError().decode("utf-8", "replace")


def default_settings(library):
    """MireldaHostDefaultSettings(): the defaults, structSize set."""
    settings = Settings()
    library.MireldaHostDefaultSettings(ctypes.byref(settings))
    return settings


def _check(library, function, status):
    if status != OK:
        raise _error_for(function, status, last_error(library))


class EmulatedHost(object):
    """One emulated host (MireldaHostCreate). The thread that makes it is the host's main
    thread: call its methods, and the module's capture, on that thread (elsewhere they raise
    WrongThreadError, and the capture answers CAPTURE_NOT_READY).

    `library`: what load_library() returned, or the library's path; None: load_library().
    `settings`: fields of Settings to change from the defaults (hasView=0, failRow=2, ...).

    A context manager: leaving the `with` block destroys the host, which ends and unloads
    the module. One module library serves one host at a time: load() of a library that
    another host has loaded raises ModuleInUseError.

    `handle` is the library's token for the host, not an address; no later host of the
    process gets the same one, so a handle kept past destroy() is refused
    (BadArgumentError), never taken for another host.
    """

    def __init__(self, library=None, **settings):
        if library is None or isinstance(library, (str, bytes, os.PathLike)):
            library = load_library(library)
        self.lib = library
        self.main_thread = threading.current_thread()
        given = None
        if settings:
            given = self.default_settings()
            for name, value in settings.items():
                _set_field(given, name, value)
        self.handle = _HOST()
        self._call("MireldaHostCreate", given, ctypes.byref(self.handle))

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.destroy()
        else:
            try:
                self.destroy()
            except HostCallError:
                pass  # the error that left the block says more

    def __repr__(self):
        return "<EmulatedHost {}>".format(hex(self.handle.value) if self.handle else "destroyed")

    def _call(self, name, *arguments):
        _check(self.lib, name, getattr(self.lib, name)(*arguments))

    def default_settings(self):
        """MireldaHostDefaultSettings()."""
        return default_settings(self.lib)

    def settings(self):
        """MireldaHostGetSettings(): the host's settings now."""
        settings = Settings(structSize=ctypes.sizeof(Settings))
        self._call("MireldaHostGetSettings", self.handle, ctypes.byref(settings))
        return settings

    def set_settings(self, settings):
        """MireldaHostSetSettings(): replaces every setting with those of `settings`."""
        self._call("MireldaHostSetSettings", self.handle, ctypes.byref(settings))

    def configure(self, **changes):
        """Changes the named settings (hasView=0, failRow=2, ...), keeping the others."""
        settings = self.settings()
        for name, value in changes.items():
            _set_field(settings, name, value)
        self.set_settings(settings)

    def scene(self, name, width, height, frame=0):
        """MireldaHostSetSceneFrame(): a built-in picture ("viewport", "gradient", "checker",
        "bars") of any size a 32-bit integer holds, even one the module refuses, at `frame`,
        0 to 2**31 - 1 (the host refuses other numbers with BadArgumentError): two frames in
        a row differ, and frame 0 is the picture MireldaHostSetScene() sets. TypeError for a
        name that is not a str; TypeError or OverflowError for a number that is not an
        integer or that its C type does not hold, before the host is called."""
        if not isinstance(name, str):
            raise TypeError("the scene's name must be a str, not {}".format(type(name).__name__))
        self._call("MireldaHostSetSceneFrame", self.handle, name.encode("utf-8"),
                   _c_integer("width", width, ctypes.c_int32), _c_integer("height", height, ctypes.c_int32),
                   _c_integer("frame", frame, ctypes.c_int64))

    def pixels(self, rgb, width, height):
        """MireldaHostSetPixels(): `width` x `height` pixels of packed RGB (bytes or any
        buffer: bytearray, memoryview, a C-contiguous uint8 numpy array), copied in. Its
        bytes are counted, whatever the size of the buffer's items. TypeError for what is
        not a buffer, TypeError or OverflowError for a size that is not a 32-bit integer, and
        ValueError for fewer bytes than the size takes, all before the host is called."""
        try:
            data = memoryview(rgb).tobytes()
        except TypeError:
            raise TypeError("pixels must be a buffer of bytes (bytes, bytearray, an array), not {}".format(
                type(rgb).__name__))
        width = _c_integer("width", width, ctypes.c_int32)
        height = _c_integer("height", height, ctypes.c_int32)
        if width > 0 and height > 0 and len(data) < width * height * 3:
            raise ValueError("{} bytes of pixels for {}x{}, which takes {}".format(
                len(data), width, height, width * height * 3))
        self._call("MireldaHostSetPixels", self.handle, data, width, height)

    def load(self, path=None):
        """MireldaHostLoadModule(): loads the module from `path` (a bare file name: from the
        working folder on POSIX systems). None: the first of default_module_paths() that
        exists; OSError, naming where it looked, when none does.

        The library takes paths as UTF-8: a str path is passed so on Windows (as
        os.fsencode also does there since Python 3.6, unless the legacy ANSI file system
        encoding is asked for), and in the file system's encoding elsewhere, where that is
        what names the file; bytes are passed as they are.

        ModuleInUseError: another host of this process has the same library loaded."""
        if path is None:
            path = _first_file(MODULE_FILE_NAME, default_module_paths())
        self._call("MireldaHostLoadModule", self.handle, _path_bytes(path))

    def initialize(self):
        """MireldaHostInitializeModule(): the module's initialise."""
        self._call("MireldaHostInitializeModule", self.handle)

    def start(self):
        """MireldaHostStartModule(): the module's start."""
        self._call("MireldaHostStartModule", self.handle)

    def end(self):
        """MireldaHostEndModule(): the module's end."""
        self._call("MireldaHostEndModule", self.handle)

    def unload(self):
        """MireldaHostUnloadModule(): ends what was started and unloads the library."""
        self._call("MireldaHostUnloadModule", self.handle)

    def launch(self, path=None):
        """Load (from `path`, as load() takes it), initialise and start, as the host does at
        launch."""
        self.load(path)
        self.initialize()
        self.start()

    def ledger(self):
        """MireldaHostCheckLedger(): (references held, rules broken, report); the report has
        a line per problem and is "" when both are 0."""
        held, violations, report = ctypes.c_int64(-1), ctypes.c_int64(-1), ctypes.c_char_p()
        self._call("MireldaHostCheckLedger", self.handle, ctypes.byref(held),
                   ctypes.byref(violations), ctypes.byref(report))
        return held.value, violations.value, report.value.decode("utf-8", "replace")

    def destroy(self):
        """MireldaHostDestroy(): ends and unloads the module, frees the host. Once only;
        later calls do nothing."""
        if self.handle:
            self._call("MireldaHostDestroy", self.handle)
            self.handle = _HOST()


def _path_bytes(path):
    """A path as the library takes it: UTF-8 on Windows, whatever the file system encoding
    Python was told to use; the file system's bytes elsewhere."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    if sys.platform == "win32":
        return path.encode("utf-8")
    return os.fsencode(path)


# What each integer type of the C interface holds.
_C_RANGES = {
    ctypes.c_int32: (-2 ** 31, 2 ** 31 - 1),
    ctypes.c_uint32: (0, 2 ** 32 - 1),
    ctypes.c_int64: (-2 ** 63, 2 ** 63 - 1),
}


def _c_integer(what, value, c_type):
    """`value` as an argument or a field of the C type `c_type`: TypeError for what is not an
    integer, OverflowError for one the type does not hold. ctypes would pass that wrapped
    around, as another number, past the host's own checks."""
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError("{} must be an integer, not {}".format(what, type(value).__name__))
    low, high = _C_RANGES[c_type]
    if not low <= value <= high:
        raise OverflowError("{} is {}; its C type holds {} to {}".format(what, value, low, high))
    return value


def _set_field(settings, name, value):
    fields = dict(Settings._fields_)
    if name not in fields:
        raise TypeError("MireldaHostSettings has no field {!r}".format(name))
    setattr(settings, name, _c_integer(name, value, fields[name]))


def pytest_configure(config):
    """pytest's hook, for a caller's test suite: with the line

        pytest_plugins = ["mirelda_emulated_host"]

    in its top conftest.py, every test may ask for the fixture `emulated_host`: a host made on
    the test's thread serving the "viewport" scene at 1920x1080, with the module of this
    release (default_module_paths()) loaded, initialised and started. After the test the host
    is destroyed, and the test errs if the module still held a reference or broke a rule of
    the host's. pytest is imported here only, so that the binding itself needs nothing but
    the standard library."""
    import pytest

    class Fixtures(object):
        @pytest.fixture
        def emulated_host(self):
            with EmulatedHost() as host:
                host.launch()
                yield host
                held, violations, report = host.ledger()
            if (held, violations) != (0, 0):
                pytest.fail("the emulated host's ledger after the test: {} held, {} broken\n{}".format(
                    held, violations, report), pytrace=False)

    config.pluginmanager.register(Fixtures(), "mirelda_emulated_host.fixtures")

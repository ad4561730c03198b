"""The embeddable emulated host (mirelda_emulated_host.h) through ctypes."""

import ctypes

OK = 0
BAD_ARGUMENT = 1
WRONG_THREAD = 2
NO_MODULE = 3
MODULE_LOADED = 4
LOAD_FAILED = 5
MODULE_REFUSED = 6
OUT_OF_MEMORY = 7


class Settings(ctypes.Structure):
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
    def __init__(self, function, status, message):
        super(HostCallError, self).__init__("{} returned {}: {}".format(function, status, message))
        self.status = status
        self.message = message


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


def load_library(path):
    """The library with every function's argtypes and restype declared."""
    library = ctypes.CDLL(path)
    for name, (restype, argtypes) in _SIGNATURES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


def last_error(library):
    return library.MireldaHostLastError().decode("utf-8", "replace")


class EmulatedHost(object):
    """A host whose main thread is the thread that made it."""

    def __init__(self, library, **settings):
        self.lib = library
        given = None
        if settings:
            given = self.default_settings()
            for name, value in settings.items():
                setattr(given, name, value)
        self.handle = _HOST()
        self._call("MireldaHostCreate", given, ctypes.byref(self.handle))

    def _call(self, name, *arguments):
        status = getattr(self.lib, name)(*arguments)
        if status != OK:
            raise HostCallError(name, status, last_error(self.lib))

    def default_settings(self):
        settings = Settings()
        self.lib.MireldaHostDefaultSettings(ctypes.byref(settings))
        return settings

    def settings(self):
        settings = Settings(structSize=ctypes.sizeof(Settings))
        self._call("MireldaHostGetSettings", self.handle, ctypes.byref(settings))
        return settings

    def configure(self, **changes):
        """Changes the named settings, keeping the others."""
        settings = self.settings()
        for name, value in changes.items():
            setattr(settings, name, value)
        self._call("MireldaHostSetSettings", self.handle, ctypes.byref(settings))

    def scene(self, name, width, height):
        self._call("MireldaHostSetScene", self.handle, name.encode(), width, height)

    def pixels(self, rgb, width, height):
        self._call("MireldaHostSetPixels", self.handle, bytes(rgb), width, height)

    def load(self, path):
        self._call("MireldaHostLoadModule", self.handle, path.encode())

    def initialize(self):
        self._call("MireldaHostInitializeModule", self.handle)

    def start(self):
        self._call("MireldaHostStartModule", self.handle)

    def end(self):
        self._call("MireldaHostEndModule", self.handle)

    def unload(self):
        self._call("MireldaHostUnloadModule", self.handle)

    def launch(self, path):
        """Load, initialise and start, as the host does at launch."""
        self.load(path)
        self.initialize()
        self.start()

    def ledger(self):
        """(references held, rules broken, report); report is "" when both are 0."""
        held, violations, report = ctypes.c_int64(-1), ctypes.c_int64(-1), ctypes.c_char_p()
        self._call("MireldaHostCheckLedger", self.handle, ctypes.byref(held),
                   ctypes.byref(violations), ctypes.byref(report))
        return held.value, violations.value, report.value.decode()

    def destroy(self):
        if self.handle:
            self._call("MireldaHostDestroy", self.handle)
            self.handle = _HOST()

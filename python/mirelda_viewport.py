"""The host's active viewport as pixels, for Python inside the host process.

    import mirelda_viewport
    frame = mirelda_viewport.Capturer().capture(max_size=640)
    frame.width, frame.height, frame.pixels   # packed RGB bytes, rows top to bottom

Call on the host's main thread, after the host has started the module. Standard library
only; numpy and Pillow are imported only by the methods that hand a frame to them.
"""

import ctypes
import operator
import os
import sys

__version__ = "@PROJECT_VERSION@"

__all__ = [
    "Capturer", "Frame", "CaptureError", "NotReadyError", "BadArgumentError",
    "NoViewError", "NoImageError", "BadSourceSizeError", "BadTargetError", "HostError",
    "MODULE_FILE_NAME", "MAX_SIZE_MIN", "MAX_SIZE_MAX",
]

CAPTURE_SYMBOL = "MireldaViewportCapture"
MAX_SIZE_MIN = 64
MAX_SIZE_MAX = 1280
if sys.platform == "win32":
    MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_WINDOWS@"
else:
    MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_POSIX@"

_INT32_MIN = -(1 << 31)
_INT32_MAX = (1 << 31) - 1


class CaptureError(Exception):
    """A capture failed. `code` is the module's result code, `name` its name."""

    code = None
    name = "CAPTURE_UNKNOWN"
    advice = "the module returned a code this version does not know"

    def __init__(self, code=None, detail=None):
        if code is not None:
            self.code = code
        message = "{} ({}): {}".format(self.name, self.code, self.advice)
        if detail:
            message += " ({})".format(detail)
        super(CaptureError, self).__init__(message)


class NotReadyError(CaptureError):
    code = -1
    name = "CAPTURE_NOT_READY"
    advice = ("call on the host's main thread, after the host has started the module "
              "(not from a worker thread, not while the host starts up or shuts down)")


class BadArgumentError(CaptureError):
    code = -2
    name = "CAPTURE_BAD_ARGUMENT"
    advice = "max_size must be from {} to {}".format(MAX_SIZE_MIN, MAX_SIZE_MAX)


class NoViewError(CaptureError):
    code = -3
    name = "CAPTURE_NO_VIEW"
    advice = "the host has no active document, or it has no active view: open a document with a view"


class NoImageError(CaptureError):
    code = -4
    name = "CAPTURE_NO_IMAGE"
    advice = "the active view delivered no image: let the view draw, then call again"


class BadSourceSizeError(CaptureError):
    code = -5
    name = "CAPTURE_BAD_SOURCE_SIZE"
    advice = ("the view's image is under 1 or over 8192 pixels on a side, or over "
              "33,554,432 pixels: resize the view")


class BadTargetError(CaptureError):
    code = -6
    name = "CAPTURE_BAD_TARGET"
    advice = ("the image is so narrow that a side would scale to 0 pixels: use a larger "
              "max_size or a less narrow view")


class HostError(CaptureError):
    code = -7
    name = "CAPTURE_HOST_ERROR"
    advice = ("the host failed while the pixels were prepared or read (often short of "
              "memory): call again later")


_ERRORS = dict((error.code, error) for error in (
    NotReadyError, BadArgumentError, NoViewError, NoImageError, BadSourceSizeError,
    BadTargetError, HostError))


def _error_for(code):
    """The exception for a failure code (a CaptureError for one this version does not know)."""
    error = _ERRORS.get(code)
    return error() if error is not None else CaptureError(code)


class Frame(object):
    """One captured picture: `width` x `height` pixels, `pixels` packed RGB bytes, rows top
    to bottom with no gap."""

    __slots__ = ("width", "height", "pixels")

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def __repr__(self):
        return "Frame({}x{})".format(self.width, self.height)

    def to_numpy(self):
        """An H x W x 3 uint8 array over the frame's bytes (read-only; copy() to change it)."""
        import numpy
        return numpy.frombuffer(self.pixels, dtype=numpy.uint8).reshape(self.height, self.width, 3)

    def to_pil(self):
        """A Pillow image in mode "RGB"."""
        from PIL import Image
        return Image.frombytes("RGB", (self.width, self.height), self.pixels)

    def save(self, path):
        """Writes the frame and returns the path written.

        With Pillow, in the format the name's ending asks for (PNG for ".png"). Without it,
        or for a name ending in ".ppm", as binary PPM by the standard library, under the
        given name with its ending replaced by ".ppm".
        """
        path = os.fspath(path)
        root, ending = os.path.splitext(path)
        if ending.lower() != ".ppm":
            try:
                image = self.to_pil()
            except ImportError:
                path = root + ".ppm"
            else:
                image.save(path)
                return path
        with open(path, "wb") as out:
            out.write("P6\n{} {}\n255\n".format(self.width, self.height).encode("ascii"))
            out.write(self.pixels)
        return path


def _find_loaded_module():
    """The loaded module's library, found by its file name; None when it is not loaded."""
    if sys.platform == "win32":
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
        kernel32.GetModuleHandleW.restype = ctypes.c_void_p
        handle = kernel32.GetModuleHandleW(MODULE_FILE_NAME)
        return ctypes.CDLL(MODULE_FILE_NAME, handle=handle) if handle else None
    # Elsewhere the loader keeps no list by file name: the process's mappings say which
    # file was loaded, and asking for it again (never loading it) returns that one.
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and os.path.basename(fields[5].rstrip("\n")) == MODULE_FILE_NAME:
                    return ctypes.CDLL(fields[5].rstrip("\n"),
                                       mode=os.RTLD_NOW | getattr(os, "RTLD_NOLOAD", 0))
    except (IOError, OSError):
        pass
    return None


class Capturer(object):
    """Calls the module's MireldaViewportCapture.

    `path`: the module's library, loaded if it is not yet (a library already loaded from
    that file is shared, not loaded twice). None: the module the host has already loaded,
    found by its file name, MODULE_FILE_NAME.

    Raises OSError when the library cannot be found or loaded, or lacks the export.
    The capturer keeps one buffer, grown to the largest max_size asked for, so that
    repeated captures allocate nothing but the frames they return.
    """

    def __init__(self, path=None):
        if path is None:
            library = _find_loaded_module()
            if library is None:
                raise OSError("{} is not loaded in this process; the host loads it from its "
                              "plug-in folder, or pass its path".format(MODULE_FILE_NAME))
        else:
            library = ctypes.CDLL(os.fspath(path))
        try:
            capture = getattr(library, CAPTURE_SYMBOL)
        except AttributeError:
            raise OSError("{} does not export {}".format(library._name, CAPTURE_SYMBOL))
        capture.argtypes = [ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32, ctypes.c_int32,
                            ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32)]
        capture.restype = ctypes.c_int32
        self._library = library  # keeps the library loaded while the capturer lives
        self._capture = capture
        self._buffer = (ctypes.c_uint8 * 1)()
        self._width = ctypes.c_int32()
        self._height = ctypes.c_int32()
        self._width_pointer = ctypes.pointer(self._width)
        self._height_pointer = ctypes.pointer(self._height)

    def capture(self, max_size=640):
        """The active view now, scaled down by nearest neighbour so that its longer side is
        at most `max_size` (64 to 1280), as a Frame. Raises the CaptureError subclass of the
        code the module returned."""
        max_size = operator.index(max_size)
        if not _INT32_MIN <= max_size <= _INT32_MAX:
            raise BadArgumentError(detail="max_size {} is not a 32-bit integer".format(max_size))
        # Outside the range the module answers for itself, with the buffer it has.
        if MAX_SIZE_MIN <= max_size <= MAX_SIZE_MAX:
            needed = max_size * max_size * 3
            if len(self._buffer) < needed:
                self._buffer = (ctypes.c_uint8 * needed)()
        buffer = self._buffer
        code = self._capture(buffer, len(buffer), max_size, self._width_pointer,
                             self._height_pointer)
        if code != 0:
            raise _error_for(code)
        width, height = self._width.value, self._height.value
        return Frame(width, height, ctypes.string_at(buffer, width * height * 3))

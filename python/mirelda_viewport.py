"""The host's active viewport as pixels, for Python inside the host process.

    import mirelda_viewport
    frame = mirelda_viewport.Capturer().capture(max_size=640)
    frame.width, frame.height, frame.pixels   # packed RGB bytes, rows top to bottom
    frame.save("viewport.png")                # PNG by the standard library
    frame.to_data_url()                       # "data:image/png;base64,..."

Call on the host's main thread, after the host has started the module. Standard library
only; numpy and Pillow are imported only by the methods that hand a frame to them (and by
save() for endings other than .png and .ppm).
"""

import base64
import ctypes
import operator
import os
import socket
import stat
import struct
import sys
import threading
import time
import zlib

__version__ = "@PROJECT_VERSION@"

__all__ = [
    "Capturer", "Frame", "FrameServer", "CaptureError", "NotReadyError", "BadArgumentError",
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


# PNG: 8-bit RGB (colour type 2), every row with filter 0 (None), one IDAT. zlib level 6,
# zlib's default: on viewport frames (640x360, 1280x720) it is 0.9 of the size of Pillow's
# file in 0.5 to 0.6 of its time, where level 1 is three times as fast but a third to a half
# larger and level 9 three to five times as slow for a tenth less (bench/README.md).
_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_PNG_LEVEL = 6


def _png_chunk(kind, data):
    crc = zlib.crc32(data, zlib.crc32(kind)) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def _encode_png(width, height, pixels, level=_PNG_LEVEL):
    """`width` x `height` packed RGB pixels as the bytes of a PNG file."""
    stride = width * 3
    view = memoryview(pixels).cast("B")
    # Each row after its filter byte, 0 (None).
    raw = bytearray((stride + 1) * height)
    for row in range(height):
        at = row * (stride + 1) + 1
        raw[at:at + stride] = view[row * stride:(row + 1) * stride]
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"".join((_PNG_SIGNATURE, _png_chunk(b"IHDR", header),
                     _png_chunk(b"IDAT", zlib.compress(raw, level)),
                     _png_chunk(b"IEND", b"")))


def _pillow_format(path, ending):
    """Pillow's format for the name's ending; ValueError when it has none or is not installed."""
    try:
        from PIL import Image
    except ImportError:
        raise ValueError("cannot save a frame as {!r}: the name must end in .png or .ppm (other "
                         "endings, such as .jpg or .bmp, need Pillow, which is not installed)".format(path))
    image_format = Image.registered_extensions().get(ending) if ending else None
    if image_format is None:
        raise ValueError("cannot save a frame as {!r}: the name must end in .png, .ppm or another "
                         "ending Pillow writes, such as .jpg or .bmp".format(path))
    return image_format


_TEMPORARY_FLAGS = (os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0) |
                    getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOINHERIT", 0))


def _name_limit(folder):
    """The longest name, in bytes, that `folder` takes: its file system's own where the
    system says (pathconf), 255 elsewhere, the limit of the common file systems."""
    try:
        limit = os.pathconf(folder or os.curdir, "PC_NAME_MAX")
    except (AttributeError, ValueError, OSError):
        return 255
    return limit if limit > 0 else 255


def _temporary_name(name, limit):
    """".NAME.RANDOM.tmp", with as much of NAME, in whole characters, as leaves the whole
    within `limit` bytes: a name of any length the folder takes has one."""
    ending = ".{}.tmp".format(os.urandom(6).hex())
    while name and len(os.fsencode("." + name + ending)) > limit:
        name = name[:-1]
    return "." + name + ending


def _discard(descriptor, temporary):
    """Closes `descriptor` (when there is one) and removes `temporary` (when it exists)."""
    if descriptor is not None:
        try:
            os.close(descriptor)
        except OSError:
            pass
    try:
        os.remove(temporary)
    except OSError:
        pass


def _take_owner_and_mode(descriptor, replaced):
    """Gives the new file, before any byte is in it, what the file it replaces has: its owner
    and group where this user may give them (the owner only as root, a group only one the
    user is in: a refusal leaves the one the system gave), then its mode, with the set-user
    and set-group bits only where that owner or group was kept. Windows keeps no such mode."""
    if not hasattr(os, "fchown"):
        return
    try:
        os.fchown(descriptor, replaced.st_uid, replaced.st_gid)
    except PermissionError:
        try:
            os.fchown(descriptor, -1, replaced.st_gid)
        except PermissionError:
            pass
    made = os.fstat(descriptor)
    mode = stat.S_IMODE(replaced.st_mode) & ~(stat.S_ISUID | stat.S_ISGID)
    if made.st_uid == replaced.st_uid:
        mode |= replaced.st_mode & stat.S_ISUID
    if made.st_gid == replaced.st_gid:
        mode |= replaced.st_mode & stat.S_ISGID
    try:
        os.fchmod(descriptor, mode)
    except PermissionError:
        pass  # a file system that keeps no modes


def _write_whole(path, write):
    """Calls write(file) on a new file beside `path`, then renames it over `path`: at `path`
    there is either the whole new file or, after any failure, what was there before."""
    # A link is followed, so that the file it names is replaced rather than the link.
    if os.path.islink(path):
        path = os.path.realpath(path)
    try:
        replaced = os.stat(path)
    except OSError:
        replaced = None
    if replaced is not None and not stat.S_ISREG(replaced.st_mode) and not stat.S_ISDIR(replaced.st_mode):
        # A device or a pipe is not replaced but written as it stands.
        with open(path, "wb") as out:
            write(out)
        return
    folder, name = os.path.split(path)
    limit = _name_limit(folder)
    descriptor = temporary = None
    # The name is held before the file is made, and the descriptor only once os.open has
    # returned it: an interrupt between the two (KeyboardInterrupt lands between any two
    # steps) still finds the file to remove. The name is drawn at random for this save, so
    # a file found there is this save's.
    try:
        for _ in range(100):
            temporary = os.path.join(folder, _temporary_name(name, limit))
            try:
                # Created exclusively, with mode 0o666 less the umask as the system applies it:
                # the mode a plain open() gives a new file (mkstemp's would be 0o600), with no
                # os.umask() call, which changes the whole process's umask for a moment.
                descriptor = os.open(temporary, _TEMPORARY_FLAGS, 0o666)
                break
            except FileExistsError:
                temporary = None  # another's file, never removed
        if temporary is None:
            raise FileExistsError("no free temporary name beside {!r}".format(path))
        if replaced is not None and stat.S_ISREG(replaced.st_mode):
            _take_owner_and_mode(descriptor, replaced)
        # The file object leaves the descriptor open, for this function alone to close: one
        # close however the save ends, never a second one of a number reused meanwhile; and
        # it is closed first, so that nothing it holds is written after that.
        out = os.fdopen(descriptor, "wb", closefd=False)
        try:
            write(out)
            out.flush()
            os.fsync(out.fileno())
            out.close()
        finally:
            if not out.closed:
                try:
                    out.close()
                except OSError:
                    pass  # a failure is on its way already; the file is removed
        # Forgotten before it is closed: an interrupt between the two may leave the
        # descriptor open, but never has a number closed twice.
        closing, descriptor = descriptor, None
        os.close(closing)
        os.replace(temporary, path)
    except BaseException:
        if temporary is not None:
            _discard(descriptor, temporary)
        raise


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

    def _bytes(self):
        """`pixels` as one flat run of bytes, however its buffer counts its items: ValueError
        unless it is C-contiguous and holds exactly width x height x 3 bytes."""
        view = memoryview(self.pixels)
        if not view.c_contiguous:
            raise ValueError("{}: its pixels are not one C-contiguous run of bytes".format(self))
        try:
            view = view.cast("B")
        except TypeError:  # items of a format cast does not take ("<H", "=f"): their bytes
            view = memoryview(view.tobytes())
        if self.width < 1 or self.height < 1 or view.nbytes != self.width * self.height * 3:
            raise ValueError("{} does not hold {} bytes of pixels (it holds {})".format(
                self, self.width * self.height * 3, view.nbytes))
        return view

    def _check(self):
        self._bytes()

    def to_numpy(self):
        """An H x W x 3 uint8 array over the frame's bytes (read-only; copy() to change it)."""
        import numpy
        return numpy.frombuffer(self._bytes(), dtype=numpy.uint8).reshape(self.height, self.width, 3)

    def to_pil(self):
        """A Pillow image in mode "RGB"."""
        from PIL import Image
        return Image.frombytes("RGB", (self.width, self.height), self._bytes().tobytes())

    def to_png(self):
        """The frame as the bytes of a PNG file (8-bit RGB), made by the standard library.
        `pixels` may be any C-contiguous buffer (bytes, bytearray, array, a numpy array) of
        width x height x 3 bytes, whatever the size of its items."""
        return _encode_png(self.width, self.height, self._bytes())

    def to_data_url(self):
        """The frame as a data URL of its PNG file ("data:image/png;base64,..."), for an
        <img> element, a JSON message or a chat with a model that takes pictures."""
        return "data:image/png;base64," + base64.b64encode(self.to_png()).decode("ascii")

    def _ppm(self):
        """The frame as the bytes of a binary PPM file (P6)."""
        pixels = self._bytes()
        return "P6\n{} {}\n255\n".format(self.width, self.height).encode("ascii") + pixels.tobytes()

    def save(self, path):
        """Writes the frame to the file `path` and returns `path` (os.fspath of it).

        In the format of the name's ending, in upper or lower case: ".png" as PNG and ".ppm"
        as binary PPM, by the standard library; any other ending through Pillow, in the
        format Pillow has for it (".jpg", ".bmp", ...). ValueError, and nothing written,
        for a name without an ending, or with another ending when Pillow is not installed.

        The file is written whole or not at all: into a new file in the same folder, then
        renamed over `path` (over the file it names, for a link). After a failure (a full
        disk, an interrupt) the file that was at `path` is as it was, and the error is
        raised. A device or a pipe at `path` is written as it stands.
        """
        path = os.fspath(path)
        target = os.fsdecode(path)
        ending = os.path.splitext(target)[1].lower()
        if ending in (".png", ".ppm"):
            data = self.to_png() if ending == ".png" else self._ppm()
            _write_whole(target, lambda out: out.write(data))
        else:
            image_format = _pillow_format(target, ending)
            self._check()
            image = self.to_pil()
            _write_whole(target, lambda out: image.save(out, format=image_format))
        return path


# The start of struct dl_phdr_info (<link.h>): the rest is never read.
class _DlPhdrInfo(ctypes.Structure):
    _fields_ = [("dlpi_addr", ctypes.c_void_p), ("dlpi_name", ctypes.c_char_p)]


_DL_ITERATE_PHDR_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_DlPhdrInfo),
                                             ctypes.c_size_t, ctypes.c_void_p)


def _loaded_name():
    """The name the loader keeps for the first loaded object whose file name is
    MODULE_FILE_NAME, from its own list (dl_iterate_phdr); None when there is none.
    AttributeError when the C library has no dl_iterate_phdr."""
    iterate = ctypes.CDLL(None).dl_iterate_phdr
    iterate.argtypes = [_DL_ITERATE_PHDR_CALLBACK, ctypes.c_void_p]
    iterate.restype = ctypes.c_int
    wanted = os.fsencode(MODULE_FILE_NAME)
    found = []

    def visit(info, size, data):
        name = info.contents.dlpi_name  # a copy, as bytes; None or b"" for the program
        if name and name.rpartition(b"/")[2] == wanted:
            found.append(name)
            return 1  # stops the iteration
        return 0

    callback = _DL_ITERATE_PHDR_CALLBACK(visit)
    iterate(callback, None)
    return os.fsdecode(found[0]) if found else None


def _mapped_name():
    """The path of a file named MODULE_FILE_NAME mapped into the process (/proc/self/maps);
    None when there is none. Misses a module whose file was replaced or removed since."""
    try:
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split(None, 5)
                if len(fields) == 6 and os.path.basename(fields[5].rstrip("\n")) == MODULE_FILE_NAME:
                    return fields[5].rstrip("\n")
    except (IOError, OSError):
        pass
    return None


_CAPTURE_PROTOTYPE = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32, ctypes.c_int32,
    ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32))


def _typed(function, restype, *argtypes):
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class _Loader(object):
    """The system loader's own calls, typed: a reference to a library taken and given back,
    a symbol's address. ctypes.CDLL takes a reference it never gives back, so that a library
    the host unloads would stay loaded, its module ended, for as long as the process lives."""

    def __init__(self):
        pointer, text = ctypes.c_void_p, ctypes.c_char_p
        if sys.platform == "win32":
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            self._get_handle = _typed(kernel32.GetModuleHandleExW, ctypes.c_int, ctypes.c_uint32,
                                      ctypes.c_wchar_p, ctypes.POINTER(pointer))
            self._load = _typed(kernel32.LoadLibraryW, pointer, ctypes.c_wchar_p)
            self._symbol = _typed(kernel32.GetProcAddress, pointer, pointer, text)
            self._close = _typed(kernel32.FreeLibrary, ctypes.c_int, pointer)
        else:
            system = ctypes.CDLL(None)  # the process's own symbols: the C library's loader
            self._open = _typed(system.dlopen, pointer, text, ctypes.c_int)
            self._symbol = _typed(system.dlsym, pointer, pointer, text)
            self._close = _typed(system.dlclose, ctypes.c_int, pointer)
            self._error = _typed(system.dlerror, text)

    def open_loaded(self, name):
        """A reference to the loaded library `name`, never loading one; None when none is."""
        if sys.platform == "win32":
            handle = ctypes.c_void_p()
            return handle.value if self._get_handle(0, name, ctypes.byref(handle)) else None
        # Asked for by exactly the name the loader keeps for it, dlopen returns the loaded
        # object before it looks at any file: a module whose file has been replaced or
        # removed since, or a relative path from another working folder, is still found.
        return self._open(os.fsencode(name), os.RTLD_NOW | getattr(os, "RTLD_NOLOAD", 0)) or None

    def open(self, path):
        """A reference to the library at `path`, loaded if it is not yet; OSError when it
        cannot be loaded."""
        if sys.platform == "win32":
            handle = self._load(path)
            if not handle:
                raise ctypes.WinError(ctypes.get_last_error())
            return handle
        handle = self._open(os.fsencode(path), os.RTLD_NOW)
        if not handle:
            raise OSError((self._error() or b"cannot load").decode("utf-8", "replace"))
        return handle

    def symbol(self, handle, name):
        return self._symbol(handle, name.encode("ascii"))

    def close(self, handle):
        self._close(handle)


_loader = None


def _the_loader():
    global _loader
    if _loader is None:
        _loader = _Loader()
    return _loader


def _loaded_module_name():
    """The name the loader keeps for the loaded module, found by its file name; None when
    it is not loaded."""
    if sys.platform == "win32":
        return MODULE_FILE_NAME  # Windows finds a loaded library by its file name
    # Elsewhere the loader's own list names each loaded object as it was loaded (a full or
    # relative path, "./" and a bare name for a bare file name).
    try:
        return _loaded_name()
    except AttributeError:  # no dl_iterate_phdr: the files mapped into the process
        return _mapped_name()


class Capturer(object):
    """Calls the module's MireldaViewportCapture.

    `path`: the module's library, loaded for each capture if it is not loaded already (a
    library loaded from that file is shared, not loaded twice). None: the module the host
    has loaded, found by its file name, MODULE_FILE_NAME, however the host named it.

    Raises OSError when the library cannot be found or loaded, or lacks the export.

    The capturer holds the library only while a capture runs: it takes a reference to it
    for the call and gives it back after, so that when the host unloads the module it is
    unloaded, and a copy the host loads afterwards, from anywhere, is the one the next
    capture calls. A capture that finds the module no longer loaded raises NotReadyError.

    Threads may share a capturer: each capture() has its own output sizes and a buffer
    that no other call is using at the time. Only captures on the host's main thread
    succeed; on any other thread capture() raises NotReadyError and changes nothing that
    another capture returns. The capturer keeps one buffer between calls, grown to the
    largest max_size asked for, so that repeated captures allocate nothing but the frames
    they return (a call that finds it in use by another allocates its own). Frames are
    immutable bytes, free to hand to any thread.
    """

    def __init__(self, path=None):
        self._path = None if path is None else os.fspath(path)
        self._name = None  # the loaded module's name, as last found
        self._function = (None, None)  # the export's address and its ctypes function
        handle = self._open()
        if handle is None:
            raise OSError("{} is not loaded in this process; the host loads it from its "
                          "plug-in folder, or pass its path".format(MODULE_FILE_NAME))
        try:
            if not _the_loader().symbol(handle, CAPTURE_SYMBOL):
                raise OSError("{} does not export {}".format(self._path or self._name, CAPTURE_SYMBOL))
        finally:
            _the_loader().close(handle)
        # The kept buffer, taken out by the call that uses it (None while one does).
        self._lock = threading.Lock()
        self._buffer = None

    def _open(self):
        """A reference to the module's library for one capture; None when it is not loaded."""
        loader = _the_loader()
        if self._path is not None:
            return loader.open(self._path)
        name = self._name
        handle = loader.open_loaded(name) if name is not None else None
        if handle is None:  # not found as it was last named: the host has loaded another
            name = _loaded_module_name()
            handle = loader.open_loaded(name) if name is not None else None
            self._name = name
        return handle

    def _capture(self, buffer, size, max_size, width, height):
        """MireldaViewportCapture of the library as loaded now, holding it for the call."""
        handle = self._open()
        if handle is None:
            raise NotReadyError(detail="{} is not loaded in this process".format(MODULE_FILE_NAME))
        loader = _the_loader()
        try:
            address = loader.symbol(handle, CAPTURE_SYMBOL)
            if not address:
                raise OSError("{} does not export {}".format(self._path or self._name, CAPTURE_SYMBOL))
            known, function = self._function
            if address != known:
                function = _CAPTURE_PROTOTYPE(address)
                self._function = (address, function)
            return function(buffer, size, max_size, width, height)
        finally:
            loader.close(handle)

    def capture(self, max_size=640):
        """The active view now, scaled down by nearest neighbour so that its longer side is
        at most `max_size` (64 to 1280), as a Frame. Raises the CaptureError subclass of the
        code the module returned."""
        max_size = operator.index(max_size)
        if not _INT32_MIN <= max_size <= _INT32_MAX:
            raise BadArgumentError(detail="max_size {} is not a 32-bit integer".format(max_size))
        # Outside the range the module answers for itself, with whatever buffer there is.
        needed = max_size * max_size * 3 if MAX_SIZE_MIN <= max_size <= MAX_SIZE_MAX else 1
        with self._lock:
            buffer, self._buffer = self._buffer, None
        if buffer is None or len(buffer) < needed:
            buffer = (ctypes.c_uint8 * needed)()
        width, height = ctypes.c_int32(), ctypes.c_int32()
        try:
            code = self._capture(buffer, len(buffer), max_size, ctypes.byref(width),
                                 ctypes.byref(height))
            if code == 0:
                frame = Frame(width.value, height.value,
                              ctypes.string_at(buffer, width.value * height.value * 3))
        finally:
            with self._lock:
                if self._buffer is None or len(self._buffer) < len(buffer):
                    self._buffer = buffer
        if code != 0:
            raise _error_for(code)
        return frame


# The latest frame, served over HTTP to whoever watches the view from outside the host.

_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>mirelda_viewport</title>
<style>
body { margin: 0; background: #202124; color: #e8eaed; font: 14px sans-serif; }
#view { display: block; image-rendering: pixelated; }
#status { padding: 4px 8px; }
</style></head>
<body>
<img id="view" alt="the host's active view">
<div id="status">frame <span id="frame">-</span>, <span id="age">-</span></div>
<script>
"use strict";
// The newest frame, asked for again and again: an unchanged one costs a 304 and no image.
const token = new URLSearchParams(location.search).get("token");
const query = token === null ? "" : "?token=" + encodeURIComponent(token);
const view = document.getElementById("view");
let etag = null, published = null, shown = null;
async function next() {
  try {
    const headers = etag === null ? {} : {"If-None-Match": etag};
    const answer = await fetch("/frame.png" + query, {headers: headers, cache: "no-store"});
    if (answer.status === 200) {
      const blob = await answer.blob();
      const url = URL.createObjectURL(blob);
      await new Promise(function (done) { view.onload = done; view.onerror = done; view.src = url; });
      if (shown !== null) URL.revokeObjectURL(shown);
      shown = url;
      etag = answer.headers.get("ETag");
      document.getElementById("frame").textContent = answer.headers.get("X-Frame-Number");
      published = Date.now() - Number(answer.headers.get("X-Frame-Age-Ms"));
    }
  } catch (error) {
    // The server is away for a moment: ask again below.
  }
  if (published !== null)
    document.getElementById("age").textContent = ((Date.now() - published) / 1000).toFixed(1) + " s old";
  setTimeout(next, 30);
}
next();
</script>
</body></html>
"""


class _Published(object):
    """One published frame: its number, when it was published, and its PNG, made once, by
    the first request that needs it."""

    __slots__ = ("number", "frame", "time", "_png", "_lock")

    def __init__(self, number, frame, published):
        self.number = number
        self.frame = frame
        self.time = published
        self._png = None
        self._lock = threading.Lock()

    def png(self):
        with self._lock:
            if self._png is None:
                self._png = self.frame.to_png()
            return self._png


def _is_loopback(host):
    if host in ("localhost", "localhost.localdomain", "ip6-localhost"):
        return True
    try:
        import ipaddress
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


class FrameServer(object):
    """An HTTP server of the latest published frame, for watching the view from outside the
    host: a page that shows it live, the frame as PNG, a stream of frames, and its facts.

        server = mirelda_viewport.FrameServer()          # http://127.0.0.1:PORT/
        ...  # on the host's main thread, after each capture:
        server.publish(capturer.capture(max_size=640))
        ...
        server.close()

    `address`: (host, port) to listen on; port 0 takes a free one (`url` says which). It
    binds to loopback unless told otherwise; any other address needs `token`, a secret every
    request must carry (`?token=...`, or the header `X-Mirelda-Token`), or gets 403.
    `max_clients`: requests served at once; one more gets 503.

    publish() only keeps the frame and wakes the server's threads: it never encodes, never
    waits for a client and never touches the network, so that the host's main thread does
    not stall. Each frame is encoded at most once, off that thread, when a client first asks
    for it. A slow client only misses frames: it is handed the newest when it is ready.

    Routes: `/` the page; `/frame.png` the newest frame (headers X-Frame-Number,
    X-Frame-Age-Ms, an ETag answered by 304, Cache-Control: no-store); `/stream` every frame
    from now on as it is published, multipart/x-mixed-replace of PNGs, each part with its
    X-Frame-Number, none twice; `/frame.json` the newest frame's number, size, publication
    time and age. Before the first publish each answers 503; any other path is 404. Nothing
    is read from disk. The server runs on daemon threads of its own; close() stops it and
    frees the port, and it is a context manager.
    """

    def __init__(self, address=("127.0.0.1", 0), token=None, max_clients=16):
        import http.server
        import socketserver

        host = address[0]
        if token is None and not _is_loopback(host):
            raise ValueError("a FrameServer on {!r}, not a loopback address, needs a token that every "
                             "request must carry".format(host))
        if token is not None and not isinstance(token, str):
            raise TypeError("the token must be a str")
        if max_clients < 1:
            raise ValueError("max_clients must be 1 or more")
        self._token = token
        self._condition = threading.Condition()
        self._latest = None
        self._closed = False
        self._clients = threading.BoundedSemaphore(max_clients)
        self._max_clients = max_clients
        self._connections = set()
        server_self = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            server_version = "mirelda_viewport"
            timeout = 30  # a client that takes no byte for this long is let go

            def log_message(self, *arguments):
                pass  # nothing is logged

            def do_GET(self):
                server_self._serve(self)

            def do_HEAD(self):
                server_self._serve(self, body=False)

        family = socket.AF_INET6 if ":" in host else socket.AF_INET

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            address_family = family
            daemon_threads = True
            block_on_close = False
            allow_reuse_address = True

            def process_request(self, request, client_address):
                with server_self._condition:
                    server_self._connections.add(request)
                socketserver.ThreadingMixIn.process_request(self, request, client_address)

            def shutdown_request(self, request):
                with server_self._condition:
                    server_self._connections.discard(request)
                http.server.HTTPServer.shutdown_request(self, request)

        self._server = Server(tuple(address), Handler)
        # Polled often, so that close() returns soon after it is asked.
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.05,),
                                        name="mirelda FrameServer", daemon=True)
        self._thread.start()

    @property
    def url(self):
        """The server's address, "http://HOST:PORT/"."""
        host, port = self._server.server_address[:2]
        return "http://{}:{}/".format("[{}]".format(host) if ":" in host else host, port)

    def publish(self, frame):
        """Keeps `frame` as the newest, for every client, and returns its number: 1, 2, ...
        Call it on the host's main thread right after a capture; it returns at once."""
        if not isinstance(frame, Frame):
            raise TypeError("publish takes a Frame, not {}".format(type(frame).__name__))
        with self._condition:
            number = 1 if self._latest is None else self._latest.number + 1
            self._latest = _Published(number, frame, time.time())
            self._condition.notify_all()
        return number

    def close(self):
        """Stops the server, ends every connection and frees the port. Once; later calls do
        nothing."""
        with self._condition:
            if self._closed:
                return
            self._closed = True
            self._condition.notify_all()
            connections = list(self._connections)
        self._server.shutdown()
        self._server.server_close()
        for connection in connections:  # a stalled client's write fails now, not at its timeout
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    # What each request is answered with, on the request's own thread.

    def _serve(self, request, body=True):
        path, _, query = request.path.partition("?")
        routes = {"/": self._page, "/frame.png": self._png, "/stream": self._stream,
                  "/frame.json": self._facts}
        route = routes.get(path)
        if route is None:
            return self._answer(request, 404, "text/plain; charset=utf-8", b"no such page\n", body)
        if self._token is not None and not self._carries_token(request, query):
            return self._answer(request, 403, "text/plain; charset=utf-8",
                                b"this server needs its token: ?token=... or the X-Mirelda-Token header\n",
                                body)
        if not self._clients.acquire(blocking=False):
            return self._answer(request, 503, "text/plain; charset=utf-8",
                                "busy: at most {} clients at once\n".format(self._max_clients).encode(),
                                body)
        try:
            with self._condition:
                latest = self._latest
            if latest is None:
                return self._answer(request, 503, "text/plain; charset=utf-8",
                                    b"no frame published yet: the host has not captured the view\n", body)
            route(request, latest, body)
        except (OSError, ValueError):
            request.close_connection = True  # the client went, or sent what cannot be answered
        finally:
            self._clients.release()

    def _carries_token(self, request, query):
        import hmac
        import urllib.parse
        given = request.headers.get("X-Mirelda-Token")
        if given is None:
            given = urllib.parse.parse_qs(query).get("token", [None])[0]
        return given is not None and hmac.compare_digest(given.encode("utf-8"), self._token.encode("utf-8"))

    @staticmethod
    def _answer(request, status, content_type, data, body=True, headers=()):
        request.send_response(status)
        request.send_header("Content-Type", content_type)
        request.send_header("Content-Length", str(len(data)))
        request.send_header("Cache-Control", "no-store")
        for name, value in headers:
            request.send_header(name, value)
        request.end_headers()
        if body:
            request.wfile.write(data)

    def _page(self, request, latest, body):
        self._answer(request, 200, "text/html; charset=utf-8", _PAGE.encode("utf-8"), body)

    @staticmethod
    def _frame_headers(latest):
        age_ms = max(0, int((time.time() - latest.time) * 1000))
        return [("X-Frame-Number", str(latest.number)), ("X-Frame-Age-Ms", str(age_ms))]

    def _png(self, request, latest, body):
        etag = '"{}"'.format(latest.number)
        headers = [("ETag", etag)] + self._frame_headers(latest)
        if request.headers.get("If-None-Match") == etag:
            request.send_response(304)
            for name, value in headers + [("Cache-Control", "no-store")]:
                request.send_header(name, value)
            request.end_headers()
            return
        self._answer(request, 200, "image/png", latest.png(), body, headers)

    def _facts(self, request, latest, body):
        import json
        facts = {"frame": latest.number, "width": latest.frame.width, "height": latest.frame.height,
                 "published": latest.time, "age": max(0.0, time.time() - latest.time)}
        self._answer(request, 200, "application/json", json.dumps(facts).encode("ascii"), body)

    def _stream(self, request, latest, body):
        boundary = "mirelda-frame"
        request.send_response(200)
        request.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + boundary)
        request.send_header("Cache-Control", "no-store")
        request.send_header("Connection", "close")
        request.end_headers()
        request.close_connection = True
        if not body:
            return
        sent = 0
        while True:
            with self._condition:
                # The newest frame once it is newer than the last one sent: frames published
                # while this client was busy are skipped, never queued.
                while not self._closed and (self._latest is None or self._latest.number <= sent):
                    self._condition.wait(1.0)
                if self._closed:
                    return
                latest = self._latest
            png = latest.png()
            request.wfile.write("--{}\r\nContent-Type: image/png\r\nContent-Length: {}\r\nX-Frame-Number: {}"
                                "\r\n\r\n".format(boundary, len(png), latest.number).encode("ascii"))
            request.wfile.write(png)
            request.wfile.write(b"\r\n")
            request.wfile.flush()
            sent = latest.number

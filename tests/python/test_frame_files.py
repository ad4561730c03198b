"""Frame.to_png() and Frame.save(): PNG and PPM by the standard library, other endings by
Pillow, every file written whole or not at all."""

import contextlib
import errno
import io
import os
import struct
import subprocess
import sys
import zlib

import numpy
import pytest
from PIL import Image

import mirelda_viewport
import png_reader
from conftest import MODULE, PYTHON_DIR, assert_clean


def picture(width, height, seed):
    """Gradients under noise: rows that compress, and no two alike."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    base = numpy.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                        (x + y) % 256], axis=-1)
    return ((base + rng.integers(0, 24, base.shape)) % 256).astype(numpy.uint8)


def frame_of(array):
    height, width = array.shape[:2]
    return mirelda_viewport.Frame(width, height, array.tobytes())


@contextlib.contextmanager
def pillow_hidden(hidden=True):
    """Within it, `import PIL` fails for the code under test, as where Pillow is not installed."""
    with pytest.MonkeyPatch.context() as patch:
        if hidden:
            patch.setitem(sys.modules, "PIL", None)
        yield


def pillow_pixels(data):
    with Image.open(io.BytesIO(data)) as image:
        assert (image.format, image.mode) == ("PNG", "RGB")
        return image.size, image.tobytes()


@pytest.mark.parametrize("width,height", [(1, 1), (1, 257), (257, 1), (64, 40), (640, 360), (1280, 720)])
def test_to_png_decodes_to_the_frames_bytes(width, height):
    frame = frame_of(picture(width, height, width * 31 + height))
    with pillow_hidden():
        png = frame.to_png()
    assert pillow_pixels(png) == ((width, height), frame.pixels)
    decoded_width, decoded_height, pixels, filters = png_reader.read_rgb(png)
    assert (decoded_width, decoded_height, pixels) == (width, height, frame.pixels)
    assert filters == {0}


def test_a_captured_frame_as_png(host):
    host.scene("viewport", 1920, 1080)
    frame = mirelda_viewport.Capturer(MODULE).capture(max_size=640)
    with pillow_hidden():
        png = frame.to_png()
    assert pillow_pixels(png) == ((640, 360), frame.pixels)
    assert png_reader.read_rgb(png)[:3] == (640, 360, frame.pixels)
    assert_clean(host)


def filter_row(kind, line, previous):
    """`line` under PNG filter `kind` (0 to 4), 3 bytes a pixel."""
    out = bytearray(len(line))
    for i in range(len(line)):
        left, up = (line[i - 3] if i >= 3 else 0), previous[i]
        corner = previous[i - 3] if i >= 3 else 0
        predicted = (0, left, up, (left + up) // 2, png_reader._paeth(left, up, corner))[kind]
        out[i] = (line[i] - predicted) & 0xFF
    return bytes(out)


def test_the_reader_undoes_every_filter():
    """A file whose rows take the five filters in turn, its stream in three IDAT chunks:
    Pillow and the reader must agree on it."""
    array = picture(37, 23, 4)
    rows = [array[y].tobytes() for y in range(23)]
    raw = b"".join(bytes([y % 5]) + filter_row(y % 5, rows[y], rows[y - 1] if y else bytes(111))
                   for y in range(23))
    stream = zlib.compress(raw)
    thirds = [stream[:10], stream[10:20], stream[20:]]
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +  # noqa: E731
                                struct.pack(">I", zlib.crc32(kind + body)))
    png = png_reader.SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 37, 23, 8, 2, 0, 0, 0))
    png += b"".join(chunk(b"IDAT", third) for third in thirds) + chunk(b"IEND", b"")
    assert pillow_pixels(png) == ((37, 23), array.tobytes())
    assert png_reader.read_rgb(png) == (37, 23, array.tobytes(), {0, 1, 2, 3, 4})
    with pytest.raises(AssertionError, match="CRC"):
        png_reader.read_rgb(png[:45] + bytes([png[45] ^ 1]) + png[46:])  # in the first IDAT


@pytest.mark.parametrize("frame", [
    mirelda_viewport.Frame(0, 0, b""),
    mirelda_viewport.Frame(2, 2, b"\0" * 11),
    mirelda_viewport.Frame(2, 2, b"\0" * 13),
], ids=["empty", "short", "long"])
def test_a_frame_whose_bytes_do_not_fit_its_size_is_refused(frame, tmp_path):
    with pytest.raises(ValueError):
        frame.to_png()
    for name in ("frame.png", "frame.ppm", "frame.bmp"):
        with pytest.raises(ValueError):
            frame.save(str(tmp_path / name))
    assert os.listdir(str(tmp_path)) == []


# 4x3 pixels, 36 bytes, in buffers that count their items otherwise; and two that do not
# hold those bytes: 36 items of 2 bytes, and a view that is not one run of memory.
RGB = picture(4, 3, 9)
BUFFERS = [
    ("an H x W x 3 uint8 array", RGB, True),
    ("18 items of 2 bytes", numpy.frombuffer(RGB.tobytes(), dtype=numpy.uint16), True),
    ("a memoryview of rows", memoryview(RGB.tobytes()).cast("B", (3, 12)), True),
    ("36 items of 2 bytes", RGB.astype(numpy.uint16), False),
    ("every other column", picture(8, 3, 9)[:, ::2], False),
]


@pytest.mark.parametrize("pixels,taken", [case[1:] for case in BUFFERS], ids=[case[0] for case in BUFFERS])
def test_pixels_are_counted_in_bytes_of_any_c_contiguous_buffer(pixels, taken, tmp_path):
    frame = mirelda_viewport.Frame(4, 3, pixels)
    if not taken:
        with pytest.raises(ValueError):
            frame.to_png()
        return
    assert png_reader.read_rgb(frame.to_png())[:3] == (4, 3, RGB.tobytes())
    assert frame.to_numpy().tobytes() == RGB.tobytes()
    frame.save(str(tmp_path / "frame.ppm"))
    assert (tmp_path / "frame.ppm").read_bytes() == b"P6\n4 3\n255\n" + RGB.tobytes()


def ppm_of(frame):
    return b"P6\n%d %d\n255\n" % (frame.width, frame.height) + frame.pixels


SAVES = [
    # name, Pillow importable, format written (None: ValueError)
    ("frame.png", False, "PNG"),
    ("frame.png", True, "PNG"),
    ("FRAME.PNG", False, "PNG"),
    ("frame.ppm", False, "PPM"),
    ("frame.PpM", True, "PPM"),
    ("frame.jpg", True, "JPEG"),
    ("frame.bmp", True, "BMP"),
    ("frame.tar.TIFF", True, "TIFF"),
    ("frame.jpg", False, None),
    ("frame.bmp", False, None),
    ("frame", True, None),
    ("frame", False, None),
    ("frame.", True, None),
    ("frame.notanimage", True, None),
]


@pytest.mark.parametrize("name,pillow,written", SAVES,
                         ids=["{} {}".format(s[0], "with Pillow" if s[1] else "without") for s in SAVES])
def test_save_by_the_names_ending(tmp_path, name, pillow, written):
    frame = frame_of(picture(64, 40, 9))
    target = tmp_path / name
    with pillow_hidden(not pillow):
        if written is None:
            with pytest.raises(ValueError) as raised:
                frame.save(target)
        else:
            returned = frame.save(target)
    if written is None:
        assert ".png" in str(raised.value) and ".ppm" in str(raised.value)
        assert os.listdir(str(tmp_path)) == []
        return
    assert returned == str(target)
    assert os.listdir(str(tmp_path)) == [name]
    data = target.read_bytes()
    if written == "PNG":
        assert data == frame.to_png()  # the standard library's, with Pillow or without
    elif written == "PPM":
        assert data == ppm_of(frame)
    else:
        with Image.open(str(target)) as image:
            assert (image.format, image.size) == (written, (64, 40))
            if written != "JPEG":
                assert image.convert("RGB").tobytes() == frame.pixels


@pytest.mark.parametrize("given", [
    lambda folder: str(folder / "frame.png"),
    lambda folder: folder / "frame.png",
    lambda folder: os.fsencode(str(folder / "frame.png")),
    lambda folder: os.path.relpath(str(folder / "frame.png")),
], ids=["str", "Path", "bytes", "relative"])
def test_save_returns_the_path_it_was_given(tmp_path, given):
    frame = frame_of(picture(3, 2, 1))
    path = given(tmp_path)
    returned = frame.save(path)
    assert returned == os.fspath(path) and type(returned) is type(os.fspath(path))
    assert (tmp_path / "frame.png").read_bytes() == frame.to_png()


def test_save_replaces_an_earlier_file(tmp_path):
    target = tmp_path / "frame.ppm"
    target.write_bytes(b"earlier, and longer than the frame's file: " + b"x" * 1000)
    frame = frame_of(picture(5, 4, 2))
    frame.save(str(target))
    assert target.read_bytes() == ppm_of(frame)
    assert os.listdir(str(tmp_path)) == ["frame.ppm"]


@pytest.mark.parametrize("umask,mode", [(0o022, 0o644), (0o077, 0o600), (0o002, 0o664), (0o000, 0o666)])
def test_the_file_has_the_mode_open_gives(tmp_path, umask, mode):
    """A new file has the mode open() gives; one put in place of another, the other's."""
    frame = frame_of(picture(3, 2, 1))
    before = os.umask(umask)
    try:
        frame.save(str(tmp_path / "new.png"))
        (tmp_path / "old.ppm").write_bytes(b"")
        os.chmod(str(tmp_path / "old.ppm"), 0o600)
        frame.save(str(tmp_path / "old.ppm"))
    finally:
        os.umask(before)
    for name, expected in (("new.png", mode), ("old.ppm", 0o600)):
        assert os.stat(str(tmp_path / name)).st_mode & 0o777 == expected, name


ROOT = hasattr(os, "geteuid") and os.geteuid() == 0


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o604, 0o755, 0o444, 0o4750, 0o2750])
@pytest.mark.parametrize("through_a_link", [False, True], ids=["file", "link"])
def test_a_replaced_file_keeps_its_mode_owner_and_group(tmp_path, mode, through_a_link):
    """Its owner and group as well, where the user may give them: as root, any (the file is
    given to another user here); otherwise the user's own, which it has."""
    target = tmp_path / "frame.ppm"
    target.write_bytes(b"earlier")
    if ROOT:
        os.chown(str(target), 4321, 8765)  # before the mode, which a change of owner alters
    os.chmod(str(target), mode)
    before = os.stat(str(target))
    named = target
    if through_a_link:
        named = tmp_path / "link.ppm"
        named.symlink_to(target)
    frame = frame_of(picture(4, 3, 5))
    umask = os.umask(0o022)
    try:
        frame.save(str(named))
    finally:
        os.umask(umask)
    after = os.stat(str(target))
    assert target.read_bytes() == ppm_of(frame)
    assert (oct(stat_mode(after)), after.st_uid, after.st_gid) == \
        (oct(mode), before.st_uid, before.st_gid)
    assert sorted(os.listdir(str(tmp_path))) == sorted({"frame.ppm", named.name})


def stat_mode(status):
    return status.st_mode & 0o7777


def name_limit(folder):
    try:
        return os.pathconf(str(folder), "PC_NAME_MAX")
    except (AttributeError, ValueError, OSError):
        return 255


# Names up to the folder's limit, in bytes: ASCII, and two-byte characters whose temporary
# name must be cut between them; "over" names one byte more than the limit.
LONG_NAMES = [
    ("ascii", "f", 0), ("ascii", "f", 16), ("ascii", "f", 17), ("ascii", "f", 30), ("ascii", "f", 200),
    ("two-byte", "\u00e9", 0), ("two-byte", "\u00e9", 1), ("two-byte", "\u00e9", 19),
]


@pytest.mark.parametrize("kind,character,short", LONG_NAMES,
                         ids=["{}-{}-short".format(k, s) for k, _, s in LONG_NAMES])
@pytest.mark.parametrize("ending", [".png", ".ppm"])
@pytest.mark.parametrize("existing", [False, True], ids=["new", "replaced"])
def test_save_takes_every_name_the_folder_takes(tmp_path, kind, character, short, ending, existing):
    """A name `short` bytes short of the folder's limit is saved, new or over a file, with
    nothing else left beside it."""
    limit = name_limit(tmp_path)
    room = limit - short - len(ending)
    width = len(character.encode("utf-8"))
    name = character * (room // width) + "x" * (room % width) + ending
    assert len(os.fsencode(name)) == limit - short
    target = tmp_path / name
    if existing:
        target.write_bytes(b"earlier")
    frame = frame_of(picture(4, 3, 5))
    frame.save(str(target))
    expected = frame.to_png() if ending == ".png" else ppm_of(frame)
    assert target.read_bytes() == expected
    assert os.listdir(str(tmp_path)) == [name]


def test_a_name_longer_than_the_folder_takes_fails_and_leaves_nothing(tmp_path):
    name = "f" * (name_limit(tmp_path) + 1 - len(".png")) + ".png"
    with pytest.raises(OSError) as raised:
        frame_of(picture(4, 3, 5)).save(str(tmp_path / name))
    assert raised.value.errno == errno.ENAMETOOLONG
    assert os.listdir(str(tmp_path)) == []


def test_save_into_a_missing_folder_raises_and_writes_nothing(tmp_path):
    frame = frame_of(picture(3, 2, 1))
    for name in ("frame.png", "frame.ppm", "frame.bmp"):
        with pytest.raises(FileNotFoundError):
            frame.save(str(tmp_path / "missing" / name))
    assert os.listdir(str(tmp_path)) == []


def interrupt(*arguments, **keywords):
    raise KeyboardInterrupt


class InterruptAfter(object):
    """In place of os.NAME: the real call, then KeyboardInterrupt, as a signal landing
    just after it returns, before its caller has kept what it returned. A descriptor it
    made is closed at the end of the test, as the process's end would."""

    def __init__(self, name):
        self.name = name
        self.descriptors = []

    def __call__(self, monkeypatch):
        real = getattr(os, self.name)

        def call(*arguments, **keywords):
            result = real(*arguments, **keywords)
            if isinstance(result, int):
                self.descriptors.append(result)
            raise KeyboardInterrupt
        monkeypatch.setattr(mirelda_viewport.os, self.name, call)
        return self

    def close(self):
        for descriptor in self.descriptors:
            os.close(descriptor)


def write_half_then_interrupt(image, out, format=None):
    out.write(b"half a file")
    raise KeyboardInterrupt


# Each way a save can stop after the temporary file exists: name, what to patch, error.
STOPS = [
    ("frame.png", lambda m: m.setattr(mirelda_viewport.os, "fsync", interrupt), KeyboardInterrupt),
    ("frame.ppm", lambda m: m.setattr(mirelda_viewport.os, "replace", interrupt), KeyboardInterrupt),
    ("frame.bmp", lambda m: m.setattr(Image.Image, "save", write_half_then_interrupt), KeyboardInterrupt),
    ("frame.png", lambda m: m.setattr(mirelda_viewport.os, "fdopen", interrupt), KeyboardInterrupt),
    ("frame.png", InterruptAfter("open"), KeyboardInterrupt),
    ("frame.ppm", InterruptAfter("fchmod"), KeyboardInterrupt),
    ("frame.png", InterruptAfter("fdopen"), KeyboardInterrupt),
    ("frame.ppm", InterruptAfter("fsync"), KeyboardInterrupt),
    ("frame.png", InterruptAfter("close"), KeyboardInterrupt),
]


@pytest.mark.parametrize("name,patch,error", STOPS,
                         ids=["fsync", "rename", "Pillow's write", "fdopen", "just after open",
                              "just after the mode", "just after fdopen", "just after fsync",
                              "just after close"])
def test_a_save_cut_short_leaves_the_earlier_file(tmp_path, monkeypatch, name, patch, error):
    target = tmp_path / name
    target.write_bytes(b"earlier")
    frame = frame_of(picture(8, 8, 3))
    with monkeypatch.context() as patched:
        patcher = patch(patched)
        try:
            with pytest.raises(error):
                frame.save(str(target))
        finally:
            if isinstance(patcher, InterruptAfter):
                patched.undo()
                patcher.close()
    assert os.listdir(str(tmp_path)) == [name]
    assert target.read_bytes() == b"earlier"


def test_a_save_over_a_folder_fails_and_leaves_it(tmp_path):
    (tmp_path / "frame.png").mkdir()
    with pytest.raises(OSError):
        frame_of(picture(8, 8, 3)).save(str(tmp_path / "frame.png"))
    assert os.listdir(str(tmp_path)) == ["frame.png"]
    assert (tmp_path / "frame.png").is_dir()


FILE_SIZE_LIMIT = r"""
import errno, os, resource, signal, sys
import mirelda_viewport

target = sys.argv[1]
frame = mirelda_viewport.Frame(300, 200, os.urandom(300 * 200 * 3))  # will not compress
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails with EFBIG
resource.setrlimit(resource.RLIMIT_FSIZE, (8192, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
try:
    frame.save(target)
except OSError as error:
    print(errno.errorcode.get(error.errno))
"""


@pytest.mark.parametrize("name", ["frame.png", "frame.ppm", "frame.bmp"])
def test_a_save_cut_short_by_the_file_size_limit(tmp_path, name):
    folder = tmp_path / "out"
    folder.mkdir()
    target = folder / name
    target.write_bytes(b"earlier")
    run = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMIT, str(target)],
                         env=dict(os.environ, PYTHONPATH=PYTHON_DIR), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    assert (run.returncode, run.stdout, run.stderr) == (0, "EFBIG\n", "")
    assert os.listdir(str(folder)) == [name]
    assert target.read_bytes() == b"earlier"


def test_a_link_is_followed(tmp_path):
    (tmp_path / "frames").mkdir()
    (tmp_path / "frames" / "latest.ppm").write_bytes(b"earlier")
    link = tmp_path / "latest.ppm"
    link.symlink_to(tmp_path / "frames" / "latest.ppm")
    frame = frame_of(picture(4, 3, 5))
    assert frame.save(str(link)) == str(link)
    assert link.is_symlink()
    assert (tmp_path / "frames" / "latest.ppm").read_bytes() == ppm_of(frame)
    assert sorted(os.listdir(str(tmp_path))) == ["frames", "latest.ppm"]
    assert os.listdir(str(tmp_path / "frames")) == ["latest.ppm"]


def test_a_pipe_is_written_as_it_stands(tmp_path):
    pipe = tmp_path / "frame.ppm"
    os.mkfifo(str(pipe))
    frame = frame_of(picture(4, 3, 5))
    # Opened for reading first, so that the save's open does not wait; the file fits the
    # pipe's buffer, so that its write does not either.
    reader = os.open(str(pipe), os.O_RDONLY | os.O_NONBLOCK)
    try:
        frame.save(str(pipe))
        read = os.read(reader, 1 << 16)
    finally:
        os.close(reader)
    assert read == ppm_of(frame)
    assert os.listdir(str(tmp_path)) == ["frame.ppm"]

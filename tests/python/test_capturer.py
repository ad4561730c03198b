"""mirelda_viewport.py calling the module's export, in one process with the embeddable
host that loaded the module."""

import ast
import base64
import ctypes
import os
import re
import subprocess
import sys
import threading
import time

import numpy
import pytest
from PIL import Image

import mirelda_viewport
from conftest import BUILD, MODULE, PYTHON_DIR, ROOT, assert_clean


def target_size(width, height, max_size):
    longer = width if width > height else height
    if longer <= max_size:
        return width, height
    return max_size * width // longer, max_size * height // longer


def nearest(picture, out_width, out_height):
    """Output pixel (j, i) is source pixel (j * w // tw, i * h // th)."""
    height, width = picture.shape[:2]
    rows = numpy.arange(out_height) * height // out_height
    columns = numpy.arange(out_width) * width // out_width
    return picture[rows][:, columns]


def random_picture(width, height, seed):
    return numpy.random.default_rng(seed).integers(0, 256, (height, width, 3), dtype=numpy.uint8)


@pytest.fixture
def capturer(host):
    return mirelda_viewport.Capturer(MODULE)


SIZES = [
    # width, height, max_size
    (1920, 1080, 640), (1080, 1920, 640), (1000, 999, 500), (999, 1000, 500),
    (3840, 2160, 1280), (640, 360, 640), (641, 360, 640), (300, 200, 1280),
    (1, 1, 64), (65, 4000, 64), (8192, 4096, 1280), (127, 64, 64), (64, 64, 64),
]


@pytest.mark.parametrize("width,height,max_size", SIZES)
def test_pixels_equal_the_nearest_neighbour_model(host, capturer, width, height, max_size):
    picture = random_picture(width, height, width * 7919 + height)
    host.pixels(picture.tobytes(), width, height)

    frame = capturer.capture(max_size=max_size)

    assert (frame.width, frame.height) == target_size(width, height, max_size)
    assert frame.pixels == nearest(picture, frame.width, frame.height).tobytes()
    assert_clean(host)


def test_a_scene_by_name(host, capturer):
    # Eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black.
    bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
            (255, 0, 255), (255, 0, 0), (0, 0, 255), (0, 0, 0)]
    host.scene("bars", 800, 100)
    frame = capturer.capture(max_size=80)
    assert (frame.width, frame.height) == (80, 10)
    expected = numpy.array([[bars[(j * 800 // 80) * 8 // 800] for j in range(80)]] * 10, numpy.uint8)
    assert frame.pixels == expected.tobytes()
    assert_clean(host)


def test_the_default_scene_at_the_default_size(host, capturer):
    frame = capturer.capture()
    assert (frame.width, frame.height, len(frame.pixels)) == (640, 360, 640 * 360 * 3)
    assert_clean(host)


def capture_in_thread(capturer):
    outcome = []

    def run():
        try:
            outcome.append(capturer.capture())
        except Exception as error:  # handed to the test's thread
            outcome.append(error)

    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    return outcome[0]


def not_started(host):
    host.unload()
    host.load(MODULE)
    host.initialize()


CASES = [
    # name, exception, code, what to do to the launched host, max_size
    ("not started", mirelda_viewport.NotReadyError, -1, not_started, 640),
    ("ended", mirelda_viewport.NotReadyError, -1, lambda h: h.end(), 640),
    ("unloaded while the caller holds it", mirelda_viewport.NotReadyError, -1, lambda h: h.unload(), 640),
    ("max_size 63", mirelda_viewport.BadArgumentError, -2, None, 63),
    ("max_size 1281", mirelda_viewport.BadArgumentError, -2, None, 1281),
    ("max_size negative", mirelda_viewport.BadArgumentError, -2, None, -640),
    ("max_size beyond 32 bits", mirelda_viewport.BadArgumentError, -2, None, 2 ** 32 + 640),
    ("no document", mirelda_viewport.NoViewError, -3, lambda h: h.configure(hasDocument=0), 640),
    ("no view", mirelda_viewport.NoViewError, -3, lambda h: h.configure(hasView=0), 640),
    ("no image", mirelda_viewport.NoImageError, -4, lambda h: h.configure(hasImage=0), 640),
    ("8192x4097", mirelda_viewport.BadSourceSizeError, -5, lambda h: h.scene("viewport", 8192, 4097), 640),
    ("8193x1", mirelda_viewport.BadSourceSizeError, -5, lambda h: h.scene("gradient", 8193, 1), 640),
    ("0x100", mirelda_viewport.BadSourceSizeError, -5, lambda h: h.scene("checker", 0, 100), 640),
    ("a side scales to 0", mirelda_viewport.BadTargetError, -6, lambda h: h.scene("bars", 8192, 1), 64),
    ("row 2 fails", mirelda_viewport.HostError, -7, lambda h: h.configure(failRow=2), 640),
    ("no memory", mirelda_viewport.HostError, -7, lambda h: h.configure(failAlloc=1), 640),
    ("no RGB8 format", mirelda_viewport.HostError, -7, lambda h: h.configure(failFormat=1), 640),
    ("no row reader", mirelda_viewport.HostError, -7, lambda h: h.configure(failHandler=1), 640),
]


@pytest.mark.parametrize("name,exception,code,change,max_size", CASES, ids=[c[0] for c in CASES])
def test_each_code_raises_its_exception(host, capturer, name, exception, code, change, max_size):
    if change is not None:
        change(host)
    with pytest.raises(exception) as raised:
        capturer.capture(max_size=max_size)
    assert isinstance(raised.value, mirelda_viewport.CaptureError)
    assert raised.value.code == code
    assert raised.value.name in str(raised.value)
    assert_clean(host)


def test_a_thread_that_is_not_the_hosts_is_not_ready(host, capturer):
    error = capture_in_thread(capturer)
    assert isinstance(error, mirelda_viewport.NotReadyError)
    assert (error.code, error.name) == (-1, "CAPTURE_NOT_READY")
    assert "main thread" in str(error) and "started" in str(error)
    assert_clean(host)
    # The same capturer on the host's thread.
    assert capturer.capture().width == 640


def test_exceptions_match_the_c_header():
    """Codes, names and limits as include/mirelda_viewport.h has them."""
    with open(os.path.join(ROOT, "include", "mirelda_viewport.h")) as header:
        text = header.read()
    codes = dict((name, int(value)) for name, value in re.findall(r"\b(CAPTURE_[A-Z_]+) = (-?\d+)", text))
    assert len(codes) == 8
    errors = [mirelda_viewport.NotReadyError, mirelda_viewport.BadArgumentError,
              mirelda_viewport.NoViewError, mirelda_viewport.NoImageError,
              mirelda_viewport.BadSourceSizeError, mirelda_viewport.BadTargetError,
              mirelda_viewport.HostError]
    assert dict((e.name, e.code) for e in errors) == dict((n, c) for n, c in codes.items() if c != 0)
    for error in errors:
        assert issubclass(error, mirelda_viewport.CaptureError)
    defines = dict(re.findall(r"#define (MIRELDA_CAPTURE_\w+) (\S+)", text))
    assert defines["MIRELDA_CAPTURE_SYMBOL"] == '"{}"'.format(mirelda_viewport.CAPTURE_SYMBOL)
    assert int(defines["MIRELDA_CAPTURE_MAX_SIZE_MIN"]) == mirelda_viewport.MAX_SIZE_MIN
    assert int(defines["MIRELDA_CAPTURE_MAX_SIZE_MAX"]) == mirelda_viewport.MAX_SIZE_MAX
    unknown = mirelda_viewport._error_for(-99)
    assert type(unknown) is mirelda_viewport.CaptureError
    assert (unknown.code, unknown.name) == (-99, "CAPTURE_UNKNOWN")


def test_to_numpy(host, capturer):
    picture = random_picture(300, 200, 5)
    host.pixels(picture.tobytes(), 300, 200)
    array = capturer.capture(max_size=150).to_numpy()
    assert array.shape == (100, 150, 3)
    assert array.dtype == numpy.uint8
    assert numpy.array_equal(array, nearest(picture, 150, 100))


def test_to_pil_and_save(host, capturer, tmp_path):
    picture = random_picture(97, 61, 11)
    host.pixels(picture.tobytes(), 97, 61)
    frame = capturer.capture(max_size=64)
    expected = nearest(picture, 64, 40)

    image = frame.to_pil()
    assert (image.mode, image.size) == ("RGB", (64, 40))
    assert numpy.array_equal(numpy.asarray(image), expected)

    png = frame.save(tmp_path / "frame.png")
    assert png == str(tmp_path / "frame.png")
    with Image.open(png) as read:
        assert read.format == "PNG"
        assert numpy.array_equal(numpy.asarray(read.convert("RGB")), expected)
    ppm = frame.save(str(tmp_path / "frame.ppm"))
    with open(ppm, "rb") as read:
        assert read.read() == b"P6\n64 40\n255\n" + expected.tobytes()


def rss_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_a_thousand_captures_grow_nothing(host, capturer):
    picture = random_picture(1920, 1080, 3)
    host.pixels(picture.tobytes(), 1920, 1080)
    expected = nearest(picture, 640, 360).tobytes()
    for _ in range(50):  # warm-up: the buffer, the allocator's pools
        capturer.capture(max_size=640)
    before = rss_bytes()
    for index in range(1000):
        frame = capturer.capture(max_size=640)
        held, violations, report = host.ledger()
        assert (held, violations, report) == (0, 0, ""), "capture {}".format(index)
    grown = rss_bytes() - before
    assert frame.pixels == expected
    # One frame is 675 KiB: a leak of anything per capture shows far above this.
    assert grown < 2 * 1024 * 1024, "resident memory grew by {} bytes".format(grown)


def test_the_buffer_is_kept_and_grown_only_for_a_larger_max_size(host, capturer):
    capturer.capture(max_size=640)
    buffer = capturer._buffer
    assert len(buffer) == 640 * 640 * 3
    for max_size in (64, 640, 63, 1281):
        try:
            capturer.capture(max_size=max_size)
        except mirelda_viewport.BadArgumentError:
            pass
        assert capturer._buffer is buffer
    capturer.capture(max_size=1280)
    assert len(capturer._buffer) == 1280 * 1280 * 3


def test_capturer_refuses_what_is_not_the_module(tmp_path):
    with pytest.raises(OSError):
        mirelda_viewport.Capturer(str(tmp_path / "absent.so"))
    with pytest.raises(OSError, match="does not export MireldaViewportCapture"):
        mirelda_viewport.Capturer(os.path.join(BUILD, "bin", "mirelda_emulated_host.so"))


def test_threads_may_share_a_capturer(host, capturer):
    """Workers hammer the capturer while the host's thread captures: each of theirs is not
    ready, and none changes what the host's thread gets."""
    picture = random_picture(1000, 600, 8)
    host.pixels(picture.tobytes(), 1000, 600)
    expected = {size: nearest(picture, *target_size(1000, 600, size)).tobytes() for size in (64, 200, 640)}
    stop = threading.Event()
    outcomes = []

    def hammer(max_size):
        seen = set()
        while not stop.is_set():
            try:
                capturer.capture(max_size=max_size)
                seen.add("a frame")
            except Exception as error:  # handed to the test's thread
                seen.add(type(error))
        outcomes.append(seen)

    workers = [threading.Thread(target=hammer, args=(size,)) for size in (64, 640, 1280, 200)]
    for worker in workers:
        worker.start()
    try:
        for index in range(300):
            size = (64, 200, 640)[index % 3]
            frame = capturer.capture(max_size=size)
            assert (frame.width, frame.height) == target_size(1000, 600, size), "capture {}".format(index)
            assert frame.pixels == expected[size], "capture {}".format(index)
    finally:
        stop.set()
        for worker in workers:
            worker.join()
    assert outcomes == [{mirelda_viewport.NotReadyError}] * len(workers)
    assert_clean(host)


def test_a_buffer_in_use_is_never_handed_to_another_call(host, capturer):
    """The module's function, wrapped to see which buffers are in use at once."""
    in_use, clashes, lock = set(), [], threading.Lock()
    module_capture = capturer._capture

    def capture(buffer, size, max_size, width, height):
        with lock:
            clashes.extend([ctypes.addressof(buffer)] if ctypes.addressof(buffer) in in_use else [])
            in_use.add(ctypes.addressof(buffer))
        time.sleep(0.0005)  # another call may start meanwhile
        try:
            return module_capture(buffer, size, max_size, width, height)
        finally:
            with lock:
                in_use.discard(ctypes.addressof(buffer))

    capturer._capture = capture

    def hammer():
        for _ in range(40):
            with pytest.raises(mirelda_viewport.NotReadyError):
                capturer.capture(max_size=640)

    workers = [threading.Thread(target=hammer) for _ in range(4)]
    for worker in workers:
        worker.start()
    for _ in range(40):
        assert capturer.capture(max_size=640).width == 640
    for worker in workers:
        worker.join()
    assert clashes == []
    assert len(capturer._buffer) == 640 * 640 * 3  # one kept for the next call
    assert_clean(host)


def test_without_dl_iterate_phdr_the_mappings_are_read(host, monkeypatch):
    def missing():
        raise AttributeError("dl_iterate_phdr")

    monkeypatch.setattr(mirelda_viewport, "_loaded_name", missing)
    assert mirelda_viewport.Capturer().capture().width == 640
    assert_clean(host)


def run_python(code, cwd=None):
    """`code` in a fresh interpreter with the build's Python files importable."""
    environment = dict(os.environ, PYTHONPATH=PYTHON_DIR)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


@pytest.mark.parametrize("name", ["mirelda_viewport", "mirelda_emulated_host"])
def test_import_needs_only_the_standard_library(name):
    run = run_python("import sys\n"
                     "sys.modules['numpy'] = sys.modules['PIL'] = None\n"
                     "before = set(sys.modules)\n"
                     "import {}\n"
                     "added = set(m.split('.')[0] for m in set(sys.modules) - before)\n"
                     "print(sorted(added - set(sys.stdlib_module_names) - {{'{}'}}))\n".format(name, name))
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "[]"


@pytest.mark.parametrize("name", ["mirelda_viewport.py", "mirelda_emulated_host.py"])
def test_source_is_python_3_7(name):
    path = os.path.join(ROOT, "python", name)
    with open(path) as source:
        ast.parse(source.read(), filename=path, feature_version=(3, 7))


def test_the_build_fills_in_the_version_and_the_file_names():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache.read(), re.M).group(1)
    assert re.match(r"^\d+\.\d+\.\d+$", mirelda_viewport.__version__)
    assert mirelda_viewport.__version__ == version
    with open(os.path.join(ROOT, "include", "mirelda_viewport.h")) as header:
        names = dict(re.findall(r'^#define MIRELDA_MODULE_FILE_NAME_(\w+) "(.+)"$', header.read(), re.M))
    assert mirelda_viewport.MODULE_FILE_NAME == names["POSIX"] == "mirelda_viewport.so"
    with open(os.path.join(ROOT, "python", "mirelda_viewport.py")) as source:
        placeholders = [line.strip() for line in source.read().splitlines() if re.search(r"@[A-Z_]+@", line)]
    assert placeholders == ['__version__ = "@PROJECT_VERSION@"',
                            'MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_WINDOWS@"',
                            'MODULE_FILE_NAME = "@MIRELDA_MODULE_FILE_NAME_POSIX@"']
    with open(os.path.join(PYTHON_DIR, "mirelda_viewport.py")) as built:
        assert not re.search(r"@[A-Z_]+@", built.read())
    with open(os.path.join(PYTHON_DIR, "mirelda_emulated_host.py")) as built:
        assert '\n    MODULE_FILE_NAME = "mirelda_viewport.so"\n' in built.read()


def test_to_data_url(host, capturer):
    frame = capturer.capture(max_size=64)
    url = frame.to_data_url()
    assert url.startswith("data:image/png;base64,")
    assert base64.b64decode(url[len("data:image/png;base64,"):], validate=True) == frame.to_png()

"""The embeddable host's C interface: what a caller's author can do with it, and what it
says, without crashing, when given what it cannot use."""

import ctypes
import os
import shutil
import subprocess
import sys
import threading

import pytest

import mirelda_emulated_host
from conftest import BUILD, HOST_LIBRARY, MODULE, assert_clean
from mirelda_emulated_host import HostCallError, Settings


def in_thread(function):
    result = []
    worker = threading.Thread(target=lambda: result.append(function()))
    worker.start()
    worker.join()
    return result[0]


def status_and_message(library, name, *arguments):
    status = getattr(library, name)(*arguments)
    return status, mirelda_emulated_host.last_error(library)


def test_defaults(library, make_host):
    settings = make_host().settings()
    assert settings.as_dict() == dict(
        structSize=ctypes.sizeof(Settings), apiVersion=23100, hasDocument=1, hasView=1, hasImage=1,
        failFormat=0, failHandler=0, failAlloc=0, failRow=-1, lineShortBy=0)
    library.MireldaHostDefaultSettings(None)  # nothing to fill: nothing happens


def test_settings_are_kept_as_given(make_host):
    host = make_host(apiVersion=23200, failRow=7)
    host.configure(hasView=0, lineShortBy=3)
    assert host.settings().as_dict() == dict(
        structSize=ctypes.sizeof(Settings), apiVersion=23200, hasDocument=1, hasView=0, hasImage=1,
        failFormat=0, failHandler=0, failAlloc=0, failRow=7, lineShortBy=3)


def test_an_older_callers_shorter_settings_keep_the_defaults_beyond_them(library, make_host):
    host = make_host()
    older = Settings(structSize=Settings.hasView.offset + 4, apiVersion=23300, hasDocument=0, hasView=0,
                     hasImage=0, failRow=5)
    assert library.MireldaHostSetSettings(host.handle, ctypes.byref(older)) == mirelda_emulated_host.OK
    settings = host.settings()
    assert (settings.apiVersion, settings.hasDocument, settings.hasView) == (23300, 0, 0)
    assert (settings.hasImage, settings.failRow) == (1, -1)

    # Read back as far as the older struct goes, and no further.
    read = Settings(structSize=Settings.hasDocument.offset + 4, hasView=9)
    assert library.MireldaHostGetSettings(host.handle, ctypes.byref(read)) == mirelda_emulated_host.OK
    assert (read.structSize, read.apiVersion, read.hasDocument, read.hasView) == (12, 23300, 0, 9)


@pytest.mark.parametrize("size", [0, 4, 6, 9, 36, ctypes.sizeof(Settings) + 8])
def test_a_settings_size_that_ends_inside_a_field_or_beyond_is_refused(library, make_host, size):
    host = make_host()
    settings = host.default_settings()
    settings.structSize = size
    status, message = status_and_message(library, "MireldaHostSetSettings", host.handle, ctypes.byref(settings))
    assert status == mirelda_emulated_host.BAD_ARGUMENT
    assert "structSize is {}".format(size) in message
    created = mirelda_emulated_host._HOST(1)
    status, _ = status_and_message(library, "MireldaHostCreate", ctypes.byref(settings), ctypes.byref(created))
    assert status == mirelda_emulated_host.BAD_ARGUMENT
    assert not created.value, "a failed create leaves no host"


def test_null_pointers(library, make_host):
    host = make_host()
    cases = [
        ("MireldaHostCreate", None, None),
        ("MireldaHostSetSettings", None, None),
        ("MireldaHostSetSettings", host.handle, None),
        ("MireldaHostGetSettings", host.handle, None),
        ("MireldaHostSetScene", host.handle, None, 10, 10),
        ("MireldaHostSetSceneFrame", host.handle, None, 10, 10, 1),
        ("MireldaHostSetPixels", host.handle, None, 1, 1),
        ("MireldaHostLoadModule", host.handle, None),
        ("MireldaHostInitializeModule", None),
        ("MireldaHostStartModule", None),
        ("MireldaHostEndModule", None),
        ("MireldaHostUnloadModule", None),
        ("MireldaHostCheckLedger", None, None, None, None),
    ]
    for name, *arguments in cases:
        status, message = status_and_message(library, name, *arguments)
        assert status == mirelda_emulated_host.BAD_ARGUMENT, name
        assert message.startswith(name + ": "), message
    # Destroying nothing is nothing, as with free().
    assert library.MireldaHostDestroy(None) == mirelda_emulated_host.OK
    assert mirelda_emulated_host.last_error(library) == ""


def test_a_handle_it_did_not_make_or_has_destroyed(library, make_host):
    host = make_host()
    stale = host.handle.value
    host.destroy()
    for handle in (stale, ctypes.addressof(ctypes.c_int64(0))):
        status, message = status_and_message(library, "MireldaHostSetScene", handle, b"viewport", 5, 5)
        assert status == mirelda_emulated_host.BAD_ARGUMENT
        assert "not a host this library made, or one already destroyed" in message
        assert library.MireldaHostDestroy(handle) == mirelda_emulated_host.BAD_ARGUMENT


def test_two_copies_of_the_library_never_share_a_handle(library, tmp_path):
    """Each copy keeps its own record of hosts: a handle of one is refused by the other,
    which then destroys nothing of its own."""
    copy_path = tmp_path / "copy_of_mirelda_emulated_host.so"
    shutil.copyfile(HOST_LIBRARY, str(copy_path))
    copy = mirelda_emulated_host.load_library(str(copy_path))
    with mirelda_emulated_host.EmulatedHost(library) as first, \
            mirelda_emulated_host.EmulatedHost(copy) as second:
        assert first.handle.value != second.handle.value
        for this, other in ((copy, first), (library, second)):
            status, message = status_and_message(this, "MireldaHostDestroy", other.handle)
            assert status == mirelda_emulated_host.BAD_ARGUMENT
            assert "not a host this library made" in message
        assert first.settings().hasView == second.settings().hasView == 1


def test_a_call_off_the_hosts_thread_does_nothing(library, host):
    handle = host.handle
    calls = [
        ("MireldaHostSetScene", handle, b"checker", 3, 3),
        ("MireldaHostSetSceneFrame", handle, b"checker", 3, 3, 2),
        ("MireldaHostEndModule", handle),
        ("MireldaHostUnloadModule", handle),
        ("MireldaHostCheckLedger", handle, None, None, None),
        ("MireldaHostDestroy", handle),
    ]
    for name, *arguments in calls:
        status, message = in_thread(lambda: status_and_message(library, name, *arguments))
        assert status == mirelda_emulated_host.WRONG_THREAD, name
        assert message == name + ": called off the host's main thread (the thread that created it)"
    # Still started, still loaded, still there.
    import mirelda_viewport
    assert mirelda_viewport.Capturer(MODULE).capture().width == 640
    assert_clean(host)


def test_the_creating_thread_is_the_main_thread(library):
    import mirelda_viewport
    capturer = mirelda_viewport.Capturer(MODULE)
    host = in_thread(lambda: mirelda_emulated_host.EmulatedHost(library))
    with pytest.raises(HostCallError) as raised:
        host.launch(MODULE)
    assert raised.value.status == mirelda_emulated_host.WRONG_THREAD

    def on_its_thread():
        made = mirelda_emulated_host.EmulatedHost(library)
        made.launch(MODULE)
        width = capturer.capture().width
        made.destroy()
        return width

    assert in_thread(on_its_thread) == 640
    with pytest.raises(HostCallError):  # made on a thread that has ended
        host.destroy()


def test_loading(library, make_host, tmp_path):
    host = make_host()
    empty = tmp_path / "empty.so"
    empty.write_bytes(b"")
    cases = [
        (str(tmp_path / "absent.so"), "cannot load"),
        (str(empty), "cannot load"),
        (os.path.join(BUILD, "bin", "mirelda_emulated_host.so"),
         "does not export c4d_main, g_maxon and MireldaViewportCapture"),
    ]
    for path, said in cases:
        with pytest.raises(HostCallError) as raised:
            host.load(path)
        assert raised.value.status == mirelda_emulated_host.LOAD_FAILED
        assert said in raised.value.message and path in raised.value.message

    host.load(MODULE)
    with pytest.raises(HostCallError) as raised:
        host.load(MODULE)
    assert raised.value.status == mirelda_emulated_host.MODULE_LOADED
    assert MODULE in raised.value.message


def test_the_lifecycle_without_a_module(make_host):
    host = make_host()
    for step in (host.initialize, host.start, host.end, host.unload):
        with pytest.raises(HostCallError) as raised:
            step()
        assert raised.value.status == mirelda_emulated_host.NO_MODULE
        assert "no module is loaded" in raised.value.message


def test_a_module_that_refuses_an_old_host(make_host):
    host = make_host(apiVersion=23099)
    host.load(MODULE)
    with pytest.raises(HostCallError) as raised:
        host.initialize()
    assert raised.value.status == mirelda_emulated_host.MODULE_REFUSED
    assert raised.value.message.endswith(
        "c4d_main answered -3 to initialise: the host's API version 23099 is below 23100, the oldest "
        "the module takes")
    assert_clean(host)


# One host after another in one test session, as a caller's suite has them: a test whose
# initialise the module refuses leaves nothing behind for the tests after it, whether or not
# the suite keeps the module's library loaded itself.
SUITE = r"""
import ctypes, os
import pytest
import mirelda_emulated_host, mirelda_viewport

if os.environ.get("KEEP_THE_LIBRARY"):
    kept = ctypes.CDLL(os.environ["MODULE"])

def test_captures():
    with mirelda_emulated_host.EmulatedHost() as host:
        host.launch(os.environ["MODULE"])
        assert mirelda_viewport.Capturer().capture(max_size=640).width == 640

def test_refused():
    with mirelda_emulated_host.EmulatedHost(apiVersion=23099) as host:
        with pytest.raises(mirelda_emulated_host.ModuleRefusedError):
            host.launch(os.environ["MODULE"])

def test_captures_again():
    with mirelda_emulated_host.EmulatedHost() as host:
        host.launch(os.environ["MODULE"])
        assert mirelda_viewport.Capturer().capture(max_size=640).width == 640
        assert host.ledger() == (0, 0, "")
"""


@pytest.mark.parametrize("keep", [False, True], ids=["library_not_kept", "library_kept"])
def test_a_refused_initialise_leaves_nothing_for_the_next_test(tmp_path, keep):
    suite = tmp_path / "test_suite.py"
    suite.write_text(SUITE)
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(mirelda_emulated_host.__file__),
                       MODULE=MODULE, KEEP_THE_LIBRARY="1" if keep else "")
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", str(suite)],
                         cwd=str(tmp_path), env=environment, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    assert run.returncode == 0, run.stdout
    assert "3 passed" in run.stdout


def test_pictures(library, make_host):
    host = make_host()
    with pytest.raises(HostCallError) as raised:
        host.scene("teapot", 10, 10)
    assert raised.value.status == mirelda_emulated_host.BAD_ARGUMENT
    assert 'unknown scene "teapot" (known: viewport, gradient, checker, bars)' in raised.value.message
    for width, height in ((0, 5), (5, 0), (-1, 5)):
        status, message = status_and_message(library, "MireldaHostSetPixels", host.handle, b"\0" * 75,
                                             width, height)
        assert status == mirelda_emulated_host.BAD_ARGUMENT
        assert "has none to copy" in message
    status, message = status_and_message(library, "MireldaHostSetPixels", host.handle, b"\0" * 75,
                                         2 ** 31 - 1, 2 ** 31 - 1)
    assert status == mirelda_emulated_host.OUT_OF_MEMORY
    assert "more than memory holds" in message
    # Scenes take any size, so that the module's own checks can be probed.
    for width, height in ((0, 0), (-5, 7), (2 ** 31 - 1, 2 ** 31 - 1)):
        host.scene("gradient", width, height)


def test_a_scene_moves_from_frame_to_frame(library, host):
    """Frame 0 is the picture MireldaHostSetScene() sets, and scene()'s without a frame; the
    next frame is another picture, the same frame the same one."""
    import mirelda_viewport
    capturer = mirelda_viewport.Capturer(MODULE)

    def captured(name, **frame):
        host.scene(name, 333, 187, **frame)
        return capturer.capture(max_size=128).pixels

    for name in ("viewport", "gradient", "checker", "bars"):
        assert status_and_message(library, "MireldaHostSetScene", host.handle, name.encode(), 333, 187) == \
            (mirelda_emulated_host.OK, "")
        at_rest = capturer.capture(max_size=128).pixels
        assert captured(name) == at_rest, name
        assert captured(name, frame=0) == at_rest, name
        for frame in (0, 9, 2 ** 31 - 2):
            assert captured(name, frame=frame + 1) != captured(name, frame=frame), (name, frame)
        assert captured(name, frame=9) == captured(name, frame=9), name
    assert_clean(host)


@pytest.mark.parametrize("frame", [-1, 2 ** 31, -2 ** 63, 2 ** 63 - 1])
def test_a_frame_outside_its_range_is_refused(host, frame):
    import mirelda_viewport
    host.scene("bars", 64, 64, frame=5)
    before = mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels
    with pytest.raises(mirelda_emulated_host.BadArgumentError) as raised:
        host.scene("viewport", 64, 64, frame=frame)
    assert raised.value.function == "MireldaHostSetSceneFrame"
    assert raised.value.message == \
        "MireldaHostSetSceneFrame: frame is {}; it takes 0 to 2147483647".format(frame)
    assert mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels == before


def test_a_frame_beyond_64_bits_is_not_passed_wrapped_around(host):
    for frame in (2 ** 64, 2 ** 64 + 3, -2 ** 63 - 1):
        with pytest.raises(OverflowError):
            host.scene("viewport", 64, 64, frame=frame)


def test_pixels_are_copied_in(host):
    import mirelda_viewport
    rgb = bytearray(range(64)) * 3 * 4  # 64 x 4 pixels... of 3 bytes
    host.pixels(bytes(rgb), 64, 4)
    before = mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels
    rgb[:] = b"\xff" * len(rgb)
    assert mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels == before


def test_the_ledger_reports_what_the_module_holds(library, host):
    # Nothing held between captures; a host call after the module was ended is broken.
    assert_clean(host)
    held, violations, report = host.ledger()
    assert report == ""


def test_destroy_ends_and_unloads_the_module(library, make_host):
    import mirelda_viewport
    host = make_host()
    host.launch(MODULE)
    capturer = mirelda_viewport.Capturer(MODULE)
    assert capturer.capture().width == 640
    host.destroy()
    with pytest.raises(mirelda_viewport.NotReadyError):
        capturer.capture()


def test_a_library_serves_one_host_at_a_time(library, host, make_host):
    import mirelda_viewport
    capturer = mirelda_viewport.Capturer(MODULE)
    other = make_host()
    with pytest.raises(mirelda_emulated_host.ModuleInUseError) as raised:
        other.load(MODULE)
    assert raised.value.status == mirelda_emulated_host.MODULE_IN_USE
    assert "the library is serving another host (loaded as {})".format(MODULE) in raised.value.message
    other.destroy()
    # The refused host took nothing of the module with it.
    assert capturer.capture().width == 640
    assert_clean(host)
    # Once the first host lets go, another takes the library.
    host.unload()
    taker = make_host()
    taker.launch(MODULE)
    assert capturer.capture().width == 640
    assert_clean(taker)


LONGEST_LINE = 3 * (2 ** 31 - 1)


@pytest.mark.parametrize("field,value,range_text", [
    ("failRow", -2, "-1 (none) or 0 to 2147483647"),
    ("failRow", -2 ** 63, "-1 (none) or 0 to 2147483647"),
    ("failRow", 2 ** 31, "-1 (none) or 0 to 2147483647"),
    ("lineShortBy", LONGEST_LINE + 1, "-6442450941 to 6442450941 (0: none)"),
    ("lineShortBy", -LONGEST_LINE - 1, "-6442450941 to 6442450941 (0: none)"),
    ("lineShortBy", -2 ** 63, "-6442450941 to 6442450941 (0: none)"),
])
def test_settings_outside_their_ranges_are_refused_and_change_nothing(library, make_host, field, value,
                                                                       range_text):
    said = "settings.{} is {}; it takes {}".format(field, value, range_text)
    host = make_host(failRow=3)
    kept = host.settings().as_dict()
    with pytest.raises(mirelda_emulated_host.BadArgumentError) as raised:
        host.configure(hasView=0, **{field: value})
    assert raised.value.message == "MireldaHostSetSettings: " + said
    assert host.settings().as_dict() == kept
    with pytest.raises(mirelda_emulated_host.BadArgumentError) as raised:
        mirelda_emulated_host.EmulatedHost(library, **{field: value})
    assert raised.value.message == "MireldaHostCreate: " + said


@pytest.mark.parametrize("field,value", [("failRow", -1), ("failRow", 2 ** 31 - 1),
                                         ("lineShortBy", LONGEST_LINE), ("lineShortBy", -LONGEST_LINE)])
def test_settings_at_the_ends_of_their_ranges_are_kept(make_host, field, value):
    host = make_host(**{field: value})
    assert getattr(host.settings(), field) == value


def test_a_destroyed_hosts_handle_never_reaches_a_later_host(library, make_host):
    import mirelda_viewport
    for _ in range(4):
        gone = make_host()
        stale = gone.handle.value
        gone.destroy()
        live = make_host(failRow=100000)
        live.launch(MODULE)
        for name, arguments in [("MireldaHostSetScene", (b"checker", 4, 4)), ("MireldaHostUnloadModule", ()),
                                ("MireldaHostDestroy", ())]:
            status, message = status_and_message(library, name, stale, *arguments)
            assert status == mirelda_emulated_host.BAD_ARGUMENT, name
            assert "not a host this library made, or one already destroyed" in message
        assert live.settings().failRow == 100000
        assert mirelda_viewport.Capturer(MODULE).capture().width == 640
        assert_clean(live)
        live.destroy()

"""mirelda_emulated_host.py, the binding a caller's author tests with: every function of the
C header bound, each status its own exception, the host a context manager, the library
found where a release or a build puts it."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import threading

import pytest

import mirelda_emulated_host
import mirelda_viewport
from conftest import BUILD, HOST_LIBRARY, MODULE, PYTHON_DIR, ROOT, assert_clean

HEADER = os.path.join(ROOT, "emulated_host", "include", "mirelda_emulated_host.h")


def header_text():
    with open(HEADER) as header:
        return header.read()


def test_every_function_of_the_header_is_declared():
    declared = set(re.findall(r"MIRELDA_HOST_API[^(;]*?\b(MireldaHost\w+)\(", header_text()))
    assert len(declared) == 15
    assert set(mirelda_emulated_host._SIGNATURES) == declared


def test_statuses_match_the_header_each_with_its_exception():
    statuses = dict(re.findall(r"\b(MIRELDA_HOST_[A-Z_]+) = (\d+)", header_text()))
    assert len(statuses) == 10
    for name, value in statuses.items():
        value = int(value)
        assert getattr(mirelda_emulated_host, name[len("MIRELDA_HOST_"):]) == value
        if value == 0:
            continue
        error = mirelda_emulated_host._error_for("MireldaHostLoadModule", value, "why")
        assert isinstance(error, mirelda_emulated_host.HostCallError)
        assert type(error) is not mirelda_emulated_host.HostCallError, name
        assert (error.function, error.status, error.name, error.message) == \
            ("MireldaHostLoadModule", value, name, "why")
        assert type(error).status == value and type(error).name == name
        assert str(error) == "MireldaHostLoadModule returned {} ({}): why".format(value, name)
    unknown = mirelda_emulated_host._error_for("MireldaHostCreate", 99, "?")
    assert type(unknown) is mirelda_emulated_host.HostCallError
    assert (unknown.status, unknown.name) == (99, "MIRELDA_HOST_UNKNOWN")


def in_thread(function):
    """function() on a thread of its own; what it raised is raised here."""
    raised = []

    def run():
        try:
            function()
        except Exception as error:
            raised.append(error)

    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    if raised:
        raise raised[0]


def refused_initialise(host):
    host.configure(apiVersion=23099)
    host.load(MODULE)
    try:
        host.initialize()
    finally:
        host.end()  # the module counted the refused initialise: give it back


def load_what_another_host_has_loaded(host):
    with mirelda_emulated_host.EmulatedHost(host.lib) as other:
        other.load(MODULE)
        host.load(MODULE)


CALLS = [
    # what the host is asked, the exception, words of the host's message
    (lambda h: h.scene("teapot", 10, 10), mirelda_emulated_host.BadArgumentError, 'unknown scene "teapot"'),
    (lambda h: h.configure(failRow=-2), mirelda_emulated_host.BadArgumentError, "settings.failRow is -2"),
    (lambda h: in_thread(lambda: h.start()), mirelda_emulated_host.WrongThreadError, "called off the host's main thread"),
    (lambda h: h.initialize(), mirelda_emulated_host.NoModuleError, "no module is loaded"),
    (lambda h: (h.load(MODULE), h.load(MODULE)), mirelda_emulated_host.ModuleLoadedError, MODULE),
    (lambda h: h.load(HOST_LIBRARY), mirelda_emulated_host.LoadFailedError, "does not export c4d_main"),
    (refused_initialise, mirelda_emulated_host.ModuleRefusedError, "c4d_main answered -3 to initialise"),
    (load_what_another_host_has_loaded, mirelda_emulated_host.ModuleInUseError, "serving another host"),
]


@pytest.mark.parametrize("call,error,said", CALLS, ids=[c[1].__name__ for c in CALLS])
def test_each_status_raises_its_exception_with_the_hosts_message(make_host, call, error, said):
    host = make_host()
    with pytest.raises(error) as raised:
        call(host)
    assert said in raised.value.message and said in str(raised.value)
    assert raised.value.status == error.status and raised.value.name == error.name
    assert raised.value.function.startswith("MireldaHost")


def test_a_host_is_a_context_manager(library):
    with mirelda_emulated_host.EmulatedHost(library) as host:
        assert host.main_thread is threading.current_thread()
        host.launch(MODULE)
        capturer = mirelda_viewport.Capturer(MODULE)
        assert capturer.capture().width == 640
        assert_clean(host)
    assert not host.handle
    with pytest.raises(mirelda_viewport.NotReadyError):  # ended and unloaded with the host
        capturer.capture()
    host.destroy()  # once only: nothing more


def test_a_host_left_by_an_exception_is_destroyed_and_the_exception_kept(library):
    with pytest.raises(ZeroDivisionError):
        with mirelda_emulated_host.EmulatedHost(library) as host:
            host.launch(MODULE)
            capturer = mirelda_viewport.Capturer(MODULE)
            1 / 0
    assert not host.handle
    with pytest.raises(mirelda_viewport.NotReadyError):
        capturer.capture()


def test_settings_by_name(make_host):
    host = make_host(hasImage=0, failRow=4)
    assert (host.settings().hasImage, host.settings().failRow) == (0, 4)
    host.set_settings(host.default_settings())
    assert host.settings().as_dict() == host.default_settings().as_dict()
    with pytest.raises(TypeError, match="hasViews"):
        host.configure(hasViews=0)
    with pytest.raises(TypeError, match="hasViews"):
        make_host(hasViews=0)


@pytest.mark.parametrize("rgb", [bytes(range(48)), bytearray(range(48)), memoryview(bytes(range(48)))],
                         ids=["bytes", "bytearray", "memoryview"])
def test_pixels_from_any_buffer(host, rgb):
    host.pixels(rgb, 4, 4)
    assert mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels == bytes(range(48))


def test_too_few_pixels_are_refused_before_the_host_reads_past_them(host):
    with pytest.raises(ValueError, match="47 bytes of pixels for 4x4, which takes 48"):
        host.pixels(bytes(47), 4, 4)


# Each refused before the host is called: nothing wrapped around to another number, nothing
# read past a buffer, nothing taken for something else.
BAD_ARGUMENTS = [
    ("pixels beyond int32 wrapping to a size", lambda h: h.pixels(b"", 8192 - 2 ** 32, 4096), OverflowError),
    ("a width wrapping to 640", lambda h: h.scene("viewport", 2 ** 32 + 640, 360), OverflowError),
    ("a height of a float", lambda h: h.scene("viewport", 640, 360.0), TypeError),
    ("a boolean setting wrapping to false", lambda h: h.configure(hasView=2 ** 32), OverflowError),
    ("a row wrapping to 5", lambda h: h.configure(failRow=2 ** 64 + 5), OverflowError),
    ("a negative structSize", lambda h: h.configure(structSize=-1), OverflowError),
    ("a setting of a string", lambda h: h.configure(apiVersion="23100"), TypeError),
    ("a frame beyond 64 bits", lambda h: h.scene("viewport", 64, 64, frame=2 ** 64 + 3), OverflowError),
    ("a number of pixels", lambda h: h.pixels(12, 2, 2), TypeError),
    ("a str of pixels", lambda h: h.pixels("abc", 1, 1), TypeError),
    ("no scene name", lambda h: h.scene(None, 64, 64), TypeError),
    ("a scene name of bytes", lambda h: h.scene(b"viewport", 64, 64), TypeError),
]


@pytest.mark.parametrize("call,error", [case[1:] for case in BAD_ARGUMENTS], ids=[case[0] for case in BAD_ARGUMENTS])
def test_arguments_are_checked_against_their_c_types_before_the_host_is_called(host, call, error):
    host.scene("checker", 64, 64)
    before = host.settings().as_dict()
    with pytest.raises(error):
        call(host)
    assert host.settings().as_dict() == before
    frame = mirelda_viewport.Capturer(MODULE).capture(max_size=64)
    assert (frame.width, frame.height) == (64, 64)  # the picture as it was


def test_pixels_count_bytes_whatever_their_items(host):
    import array
    items = array.array("H", bytes(range(48)))  # 24 items of 2 bytes: 48 bytes, 4x4 pixels
    host.pixels(items, 4, 4)
    assert mirelda_viewport.Capturer(MODULE).capture(max_size=64).pixels == bytes(range(48))


def test_paths_may_be_path_objects_and_bytes(make_host):
    import pathlib
    for given in (pathlib.Path(MODULE), os.fsencode(MODULE)):
        host = make_host()
        host.launch(given)
        assert mirelda_viewport.Capturer(MODULE).capture().width == 640
        host.destroy()
    host = mirelda_emulated_host.EmulatedHost(pathlib.Path(HOST_LIBRARY))
    host.destroy()


def test_a_path_that_is_not_ascii(make_host, tmp_path):
    import shutil
    copy = tmp_path / "Zoë" / mirelda_emulated_host.MODULE_FILE_NAME
    copy.parent.mkdir()
    shutil.copy(MODULE, str(copy))
    host = make_host()
    host.launch(str(copy))
    assert_clean(host)
    host.destroy()  # unloaded: no caller of this test holds the copy


@pytest.mark.parametrize("platform,expected", [("win32", "Zo\u00eb".encode("utf-8")),
                                               ("linux", os.fsencode("Zo\u00eb"))])
def test_paths_reach_the_library_as_its_header_says(monkeypatch, platform, expected):
    # UTF-8 on Windows whatever Python's file system encoding; the file system's bytes
    # elsewhere; bytes as they are.
    monkeypatch.setattr(mirelda_emulated_host.sys, "platform", platform)
    assert mirelda_emulated_host._path_bytes("Zo\u00eb") == expected
    assert mirelda_emulated_host._path_bytes(b"Zo\xeb") == b"Zo\xeb"


def test_the_tests_use_the_builds_copy():
    assert os.path.dirname(mirelda_emulated_host.__file__) == PYTHON_DIR
    assert not os.path.exists(os.path.join(ROOT, "tests", "python", "emulated_host.py"))


def test_the_library_is_found_beside_the_builds_python_folder():
    library = mirelda_emulated_host.load_library()
    assert library._name == os.path.join(os.path.dirname(PYTHON_DIR), "bin", "mirelda_emulated_host.so")
    with mirelda_emulated_host.EmulatedHost() as host:
        assert host.settings().hasView == 1


def binding_in(folder):
    """A copy of the binding in `folder`, imported as a module of its own."""
    folder.mkdir(parents=True)
    copy = folder / "mirelda_emulated_host.py"
    with open(os.path.join(PYTHON_DIR, "mirelda_emulated_host.py")) as source:
        copy.write_text(source.read())
    found = importlib.util.spec_from_file_location("binding_copy", str(copy))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


# Layouts beside the binding's folder: the folders holding the library, the one it takes.
LAYOUTS = [
    (["emulated_host"], "emulated_host"),  # a release: plugins/mirelda_viewport/{python,emulated_host}
    (["bin"], "bin"),  # a build tree: build/<preset>/{python,bin}
    (["emulated_host", "bin"], "emulated_host"),
    ([], None),
]


@pytest.mark.parametrize("folders,taken", LAYOUTS, ids=["release", "build", "both", "neither"])
def test_the_library_found_by_default(tmp_path, folders, taken):
    binding = binding_in(tmp_path / "python")
    for folder in folders:  # links to the one library: loaded, it is the library already loaded
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "mirelda_emulated_host.so").symlink_to(HOST_LIBRARY)
    if taken is None:
        with pytest.raises(OSError) as raised:
            binding.load_library()
        for folder in ("emulated_host", "bin"):
            assert str(tmp_path / folder / "mirelda_emulated_host.so") in str(raised.value)
        return
    library = binding.load_library()
    assert library._name == str(tmp_path / taken / "mirelda_emulated_host.so")
    assert library.MireldaHostLastError() == b""


# A caller's suite with the binding's fixture enabled, its copies of the Python files apart
# from any release, and the release named by MIRELDA_PLUGIN_DIR.
CALLERS_CONFTEST = 'pytest_plugins = ["mirelda_emulated_host"]\n'
CALLERS_TESTS = r"""
import pytest
import mirelda_viewport

def test_capture(emulated_host):
    assert mirelda_viewport.Capturer().capture(max_size=640).width == 640

def test_a_picture_too_wide(emulated_host):
    emulated_host.scene("viewport", 8193, 1)
    with pytest.raises(mirelda_viewport.BadSourceSizeError):
        mirelda_viewport.Capturer().capture()
"""


@pytest.mark.parametrize("module,outcome", [
    (MODULE, "2 passed"),
    # Keeps the image of a picture it refuses: the second test errs after it has passed.
    (os.path.join(BUILD, "tests", "validate_modules", "image_kept_on_bad_source", "mirelda_viewport.so"),
     "2 passed, 1 error"),
], ids=["module", "module_that_keeps_a_reference"])
def test_the_fixture_launches_the_release_named_by_the_variable(tmp_path, module, outcome):
    release = tmp_path / "release"
    (release / "emulated_host").mkdir(parents=True)
    (release / "emulated_host" / "mirelda_emulated_host.so").symlink_to(HOST_LIBRARY)
    shutil.copyfile(module, str(release / "mirelda_viewport.so"))
    suite = tmp_path / "suite"
    suite.mkdir()
    for name in ("mirelda_emulated_host.py", "mirelda_viewport.py"):
        shutil.copyfile(os.path.join(PYTHON_DIR, name), str(suite / name))
    (suite / "conftest.py").write_text(CALLERS_CONFTEST)
    (suite / "test_callers.py").write_text(CALLERS_TESTS)
    environment = dict(os.environ, PYTHONPATH=str(suite), MIRELDA_PLUGIN_DIR=str(release))
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", str(suite)],
                         cwd=str(tmp_path), env=environment, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, universal_newlines=True)
    assert outcome + " in" in run.stdout, run.stdout
    if "error" in outcome:
        assert "the emulated host's ledger after the test: 1 held, 0 broken" in run.stdout, run.stdout


def test_the_variable_names_the_only_place_looked_in(tmp_path, monkeypatch):
    binding = binding_in(tmp_path / "python")
    monkeypatch.setenv("MIRELDA_PLUGIN_DIR", str(tmp_path / "release"))
    (tmp_path / "emulated_host").mkdir()  # beside the copy: not looked in while the variable is set
    (tmp_path / "emulated_host" / "mirelda_emulated_host.so").symlink_to(HOST_LIBRARY)
    with pytest.raises(OSError) as raised:
        binding.load_library()
    assert str(raised.value) == "mirelda_emulated_host.so not found; looked for {} (from MIRELDA_PLUGIN_DIR)".format(
        tmp_path / "release" / "emulated_host" / "mirelda_emulated_host.so")
    assert binding.default_module_paths() == [str(tmp_path / "release" / "mirelda_viewport.so")]

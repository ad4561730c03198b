"""Capturer() without a path: the module the host loaded, however the host named it and
whatever has become of its file since. Each case runs in its own interpreter, in which only
that case's copy of the module is loaded (a library once loaded stays loaded)."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import MODULE, PYTHON_DIR

# argv: the path the host is given, then what happens before the capturer is made.
HOST_LOADS = r"""
import os, shutil, sys
import mirelda_emulated_host, mirelda_viewport

given, change, on_disk = sys.argv[1:4]
with mirelda_emulated_host.EmulatedHost() as host:
    host.launch(given)
    if change == "replaced":  # as an installer does: a new file renamed over the old
        shutil.copyfile(on_disk, on_disk + ".new")
        os.replace(on_disk + ".new", on_disk)
    elif change == "removed":
        os.remove(on_disk)
    elif change == "elsewhere":
        os.chdir("/")
    frame = mirelda_viewport.Capturer().capture(max_size=640)
    print(frame.width, frame.height, host.ledger())
"""

CASES = [
    # id, the folder of the copy (under tmp_path), the working folder, the path given, change
    ("full path", "plugins", "", "{tmp}/plugins/mirelda_viewport.so", None),
    ("relative path", "plugins", "", "plugins/mirelda_viewport.so", None),
    ("dot slash", "plugins", "plugins", "./mirelda_viewport.so", None),
    ("through ..", "plugins", "", "plugins/sub/../mirelda_viewport.so", None),
    ("bare file name", "plugins", "plugins", "mirelda_viewport.so", None),
    ("bare file name, then another working folder", "plugins", "plugins", "mirelda_viewport.so", "elsewhere"),
    ("relative path, then another working folder", "plugins", "", "plugins/sub/../mirelda_viewport.so", "elsewhere"),
    ("spaces and accents", "plug-ins für Ärger", "", "{tmp}/plug-ins für Ärger/mirelda_viewport.so", None),
    ("full path, file replaced", "plugins", "", "{tmp}/plugins/mirelda_viewport.so", "replaced"),
    ("full path, file removed", "plugins", "", "{tmp}/plugins/mirelda_viewport.so", "removed"),
    ("bare file name, file replaced", "plugins", "plugins", "mirelda_viewport.so", "replaced"),
    ("relative path, file removed", "plugins", "", "plugins/sub/../mirelda_viewport.so", "removed"),
]


def run_script(folder, code, arguments, cwd):
    """`code` as a script file in `folder`, from which Python imports first: not the working
    folder, where a mirelda_viewport.so would be taken for an extension module."""
    script = folder / "script.py"
    script.write_text(code)
    return subprocess.run([sys.executable, str(script)] + arguments, cwd=cwd,
                          env=dict(os.environ, PYTHONPATH=PYTHON_DIR),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


@pytest.mark.parametrize("folder,cwd,given,change", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_module_the_host_loaded_is_found(tmp_path, folder, cwd, given, change):
    copy = tmp_path / folder / "mirelda_viewport.so"
    (tmp_path / folder / "sub").mkdir(parents=True)
    shutil.copyfile(MODULE, str(copy))
    given = given.format(tmp=str(tmp_path))
    (tmp_path / "script").mkdir()
    run = run_script(tmp_path / "script", HOST_LOADS, [given, str(change), str(copy)], cwd=str(tmp_path / cwd))
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == "640 360 (0, 0, '')\n"
    assert copy.exists() == (change != "removed")


NOTHING_LOADED = r"""
import ctypes, sys
import mirelda_emulated_host, mirelda_viewport

# Loaded: the host's library, and a copy of the module under another name; beside the
# working folder's mirelda_viewport.so, never loaded.
mirelda_emulated_host.load_library()
ctypes.CDLL(sys.argv[1])
try:
    mirelda_viewport.Capturer()
except mirelda_viewport.CaptureError as error:
    print("CaptureError", error)
except OSError as error:
    print("OSError", error)
with open("/proc/self/maps") as maps:
    print(sum(line.rstrip().endswith("/mirelda_viewport.so") for line in maps), "mapped")
"""


def test_a_module_that_is_not_loaded_is_not_found(tmp_path):
    (tmp_path / "plugins").mkdir()
    (tmp_path / "script").mkdir()
    shutil.copyfile(MODULE, str(tmp_path / "plugins" / "mirelda_viewport.so"))
    shutil.copyfile(MODULE, str(tmp_path / "plugins" / "old_mirelda_viewport.so"))
    run = run_script(tmp_path / "script", NOTHING_LOADED, [str(tmp_path / "plugins" / "old_mirelda_viewport.so")],
                     cwd=str(tmp_path / "plugins"))
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == ("OSError mirelda_viewport.so is not loaded in this process; the host loads "
                          "it from its plug-in folder, or pass its path\n0 mapped\n")


# argv: the two copies. A capturer made while the first copy is loaded goes on capturing
# after the host has unloaded it and loaded the second; the first is then gone from the
# process, since nothing holds it.
ONE_COPY_THEN_ANOTHER = r"""
import sys
import mirelda_emulated_host, mirelda_viewport

first, second = sys.argv[1:3]

def mapped(path):
    with open("/proc/self/maps") as maps:
        return any(line.rstrip("\n").endswith(path) for line in maps)

with mirelda_emulated_host.EmulatedHost() as host:
    host.launch(first)
    capturer = mirelda_viewport.Capturer()
    print(capturer.capture(max_size=640).width, mapped(first))
    host.unload()
    try:
        capturer.capture()
    except mirelda_viewport.NotReadyError as error:
        print("NotReadyError", error, mapped(first))
    host.launch(second)
    print(capturer.capture(max_size=640).width, mirelda_viewport.Capturer().capture(max_size=64).width,
          mapped(first), mapped(second), host.ledger())
"""


def test_a_copy_loaded_after_another_is_the_one_captured(tmp_path):
    for folder in ("a", "b", "script"):
        (tmp_path / folder).mkdir()
    copies = [str(tmp_path / folder / "mirelda_viewport.so") for folder in ("a", "b")]
    for copy in copies:
        shutil.copyfile(MODULE, copy)
    run = run_script(tmp_path / "script", ONE_COPY_THEN_ANOTHER, copies, cwd=str(tmp_path))
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        "640 True",
        "NotReadyError CAPTURE_NOT_READY (-1): call on the host's main thread, after the host has "
        "started the module (not from a worker thread, not while the host starts up or shuts "
        "down) (mirelda_viewport.so is not loaded in this process) False",
        "640 64 False True (0, 0, '')"]

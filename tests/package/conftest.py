"""What the package tests share: the release archives of dist/ (MIRELDA_DIST_DIR, or dist/
of this checkout, as scripts/package.sh made them), each unpacked into an empty folder as a
user unpacks it into the host's folder; Wine for the Windows programs; a picture and the
nearest-neighbour rule to check captures by.
"""

import importlib.util
import os
import random
import re
import shutil
import subprocess
import tarfile
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST = os.path.abspath(os.environ.get("MIRELDA_DIST_DIR") or os.path.join(ROOT, "dist"))
TESTS = os.path.join(ROOT, "tests")
# The Wine prefix and HOME of this suite, made once and kept.
WINE_DIR = os.path.join(ROOT, "build", "package")
# The environment every Wine run of the project has, written once.
WINE_ENV = os.path.join(ROOT, "cmake", "wine.env")


def release_version():
    with open(os.path.join(ROOT, "project", "module.txt")) as identity:
        for line in identity:
            words = line.split()
            if words[:1] == ["version"]:
                return words[1]
    raise RuntimeError("project/module.txt has no version line")


VERSION = release_version()
PLUGIN = "plugins/mirelda_viewport"
PLATFORMS = {
    "linux": {"archive": "mirelda_viewport-{}-linux-x86_64.tar.gz".format(VERSION),
              "debug_archive": "mirelda_viewport-{}-linux-x86_64-debug.tar.gz".format(VERSION),
              "module": "mirelda_viewport.so", "host": "mirelda_emulated_host.so",
              "host_import_library": None, "tool": "mirelda-host"},
    "windows": {"archive": "mirelda_viewport-{}-windows-x86_64.zip".format(VERSION),
                "debug_archive": "mirelda_viewport-{}-windows-x86_64-debug.zip".format(VERSION),
                "module": "mirelda_viewport.xdl64", "host": "mirelda_emulated_host.dll",
                "host_import_library": "libmirelda_emulated_host.dll.a", "tool": "mirelda-host.exe"},
}


class Unpacked(object):
    def __init__(self, platform, root):
        self.platform = platform
        self.root = root
        self.plugin = os.path.join(root, PLUGIN)
        names = PLATFORMS[platform]
        self.module = os.path.join(self.plugin, names["module"])
        self.host_dir = os.path.join(self.plugin, "emulated_host")
        self.host = os.path.join(self.host_dir, names["host"])
        self.tool = os.path.join(self.host_dir, names["tool"])
        self.python = os.path.join(self.plugin, "python")

    def files(self):
        found = []
        for folder, _, files in os.walk(self.root):
            found.extend(os.path.relpath(os.path.join(folder, name), self.root).replace(os.sep, "/")
                         for name in files)
        return sorted(found)

    def import_python(self, name):
        """The packaged Python module `name`, imported afresh from the archive's python/."""
        found = importlib.util.spec_from_file_location(name, os.path.join(self.python, name + ".py"))
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        return module


def in_plugin_folder(name):
    """Whether an archive entry is plugins/, the plug-in folder or a path inside it."""
    parts = name.split("/")
    return (parts[:2] in (["plugins"], ["plugins", "mirelda_viewport"]) and
            all(re.match(r"^[\w-][\w.-]*$", part) for part in parts))


def unpack(platform, into, archive="archive"):
    archive = os.path.join(DIST, PLATFORMS[platform][archive])
    assert os.path.isfile(archive), "{} is missing: run scripts/package.sh".format(archive)
    os.makedirs(into)
    # Every entry a plain file or folder inside the plug-in folder, before any is written.
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as opened:
            names = opened.namelist()
            assert all(in_plugin_folder(name.rstrip("/")) for name in names), names
            opened.extractall(into)
    else:
        with tarfile.open(archive) as opened:
            members = opened.getmembers()
            assert all((member.isfile() or member.isdir()) and in_plugin_folder(member.name)
                       for member in members), [member.name for member in members]
            opened.extractall(into)
    return Unpacked(platform, into)


@pytest.fixture(params=sorted(PLATFORMS))
def unpacked(request, tmp_path):
    return unpack(request.param, str(tmp_path / "host"))


@pytest.fixture
def linux(tmp_path):
    return unpack("linux", str(tmp_path / "host"))


def wine_environment_in(wine_dir):
    """This process's environment as cmake/wine.env changes it, the prefix and its HOME in
    `wine_dir`."""
    environment = dict(os.environ)
    with open(WINE_ENV) as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("-"):
                environment.pop(line[1:], None)
            else:
                name, _, value = line.partition("=")
                environment[name] = value.replace("@WINE_DIR@", wine_dir)
    return environment


@pytest.fixture(scope="session")
def wine_environment():
    """How to run a Windows program: Wine in this suite's own headless, quiet prefix."""
    wine = shutil.which("wine64", path="/usr/lib/wine") or shutil.which("wine64") or shutil.which("wine")
    server = shutil.which("wineserver", path="/usr/lib/wine") or shutil.which("wineserver")
    assert wine and server, "Wine is needed (Debian: wine64)"
    environment = wine_environment_in(WINE_DIR)
    os.makedirs(environment["HOME"], exist_ok=True)
    made = os.path.join(environment["WINEPREFIX"], ".made")
    if not os.path.exists(made):
        subprocess.run([wine, "wineboot", "--init"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([server, "-w"], env=environment, check=True)
        open(made, "w").close()
    yield wine, environment
    subprocess.run([server, "-k"], env=environment)


def run_program(platform, command, request, cwd=None):
    """A packaged or built program's exit status, standard output and standard error, run
    natively or, for Windows, under Wine."""
    environment = None
    if platform == "windows":
        wine, environment = request.getfixturevalue("wine_environment")
        command = [wine] + command
    for _ in range(2):  # Wine now and then fails to start a program at all
        done = subprocess.run(command, env=environment, cwd=cwd, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)
        if done.stdout or platform != "windows":
            break
    return done.returncode, done.stdout.replace("\r", ""), done.stderr.replace("\r", "")


def run_tool(unpacked, arguments, request, cwd=None):
    """The packaged mirelda-host's exit status and standard output."""
    status, output, _ = run_program(unpacked.platform, [unpacked.tool] + arguments, request, cwd)
    return status, output


def picture(width, height):
    return random.Random(width * 7919 + height).randbytes(width * height * 3)


def nearest(rgb, width, height, out_width, out_height):
    """Output pixel (j, i) is source pixel (j * w // tw, i * h // th)."""
    out = bytearray()
    for i in range(out_height):
        row = (i * height // out_height) * width
        for j in range(out_width):
            start = (row + j * width // out_width) * 3
            out += rgb[start:start + 3]
    return bytes(out)

"""The release archives in dist/, each unpacked into an empty folder as a user unpacks it
into the host's folder: exactly the files of the deliverable, the release's version in each
place that carries it, release libraries without debug sections, and captures through the
packaged module: on Linux by the packaged Python caller with the packaged embeddable host
in this process, and by the packaged mirelda-host on both platforms (Windows under Wine).
Beside each, the -debug archive holds only the module's debugging information, the very
file the packaged module names.

The archives are those scripts/package.sh made (MIRELDA_DIST_DIR, or dist/ of this checkout).
"""

import importlib
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
import zlib

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIST = os.path.abspath(os.environ.get("MIRELDA_DIST_DIR") or os.path.join(ROOT, "dist"))
TESTS = os.path.join(ROOT, "tests")
# The Wine prefix and HOME of this suite, made once and kept.
WINE_DIR = os.path.join(ROOT, "build", "package")

sys.path.insert(0, os.path.join(TESTS, "python"))
import emulated_host  # noqa: E402  the ctypes binding of the embeddable host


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
              "tool": "mirelda-host"},
    "windows": {"archive": "mirelda_viewport-{}-windows-x86_64.zip".format(VERSION),
                "debug_archive": "mirelda_viewport-{}-windows-x86_64-debug.zip".format(VERSION),
                "module": "mirelda_viewport.xdl64", "host": "mirelda_emulated_host.dll",
                "tool": "mirelda-host.exe"},
}


def deliverable(platform):
    names = PLATFORMS[platform]
    files = ["README.md", "CHANGELOG.md", "include/mirelda_viewport.h",
             "include/mirelda_viewport_caller.hpp", "python/mirelda_viewport.py",
             names["module"], "emulated_host/" + names["tool"], "emulated_host/" + names["host"],
             "emulated_host/include/mirelda_emulated_host.h"]
    return sorted(PLUGIN + "/" + name for name in files)


class Unpacked(object):
    def __init__(self, platform, root):
        self.platform = platform
        self.root = root
        self.plugin = os.path.join(root, PLUGIN)
        names = PLATFORMS[platform]
        self.module = os.path.join(self.plugin, names["module"])
        self.host = os.path.join(self.plugin, "emulated_host", names["host"])
        self.tool = os.path.join(self.plugin, "emulated_host", names["tool"])

    def files(self):
        found = []
        for folder, _, files in os.walk(self.root):
            found.extend(os.path.relpath(os.path.join(folder, name), self.root).replace(os.sep, "/")
                         for name in files)
        return sorted(found)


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


@pytest.fixture(scope="session")
def wine_environment():
    """How to run a Windows program: Wine in this suite's own headless, quiet prefix."""
    wine = shutil.which("wine64", path="/usr/lib/wine") or shutil.which("wine64") or shutil.which("wine")
    server = shutil.which("wineserver", path="/usr/lib/wine") or shutil.which("wineserver")
    assert wine and server, "Wine is needed (Debian: wine64)"
    environment = dict(os.environ, WINEPREFIX=os.path.join(WINE_DIR, "wineprefix"),
                       HOME=os.path.join(WINE_DIR, "winehome"), WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    os.makedirs(environment["HOME"], exist_ok=True)
    made = os.path.join(environment["WINEPREFIX"], ".made")
    if not os.path.exists(made):
        subprocess.run([wine, "wineboot", "--init"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([server, "-w"], env=environment, check=True)
        open(made, "w").close()
    yield wine, environment
    subprocess.run([server, "-k"], env=environment)


def run_tool(unpacked, arguments, request):
    """The packaged mirelda-host's exit status and standard output."""
    command = [unpacked.tool] + arguments
    environment = None
    if unpacked.platform == "windows":
        wine, environment = request.getfixturevalue("wine_environment")
        command = [wine] + command
    for _ in range(2):  # Wine now and then fails to start a program at all
        done = subprocess.run(command, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True)
        if done.stdout or unpacked.platform != "windows":
            break
    return done.returncode, done.stdout.replace("\r", "")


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


# A 300x200 picture into a 128-pixel square: 128x85.
WIDTH, HEIGHT, MAX_SIZE, OUT_WIDTH, OUT_HEIGHT = 300, 200, 128, 128, 85


def test_archive_holds_exactly_the_deliverable(unpacked):
    assert unpacked.files() == deliverable(unpacked.platform)
    if unpacked.platform == "linux":
        assert os.access(unpacked.tool, os.X_OK)


def test_the_release_version_in_each_place(unpacked, request):
    with open(os.path.join(unpacked.plugin, "python", "mirelda_viewport.py")) as caller:
        assert re.findall(r'^__version__ = "(.*)"$', caller.read(), re.M) == [VERSION]
    with open(os.path.join(unpacked.plugin, "CHANGELOG.md")) as changelog:
        assert re.search(r"^## \[{}\] - \d{{4}}-\d\d-\d\d$".format(re.escape(VERSION)),
                         changelog.read(), re.M)
    assert run_tool(unpacked, ["--version"], request) == (0, "mirelda-host {}\n".format(VERSION))
    if unpacked.platform == "windows":
        for binary in (unpacked.module, unpacked.host, unpacked.tool):
            subprocess.run(["/usr/bin/python3", os.path.join(TESTS, "check_version_resource.py"),
                            binary, VERSION], check=True, stdout=subprocess.DEVNULL)


def test_libraries_are_release_builds_that_export_what_they_did(unpacked):
    windows = unpacked.platform == "windows"
    objdump = objdump_for(unpacked.platform)
    for binary in (unpacked.module, unpacked.host, unpacked.tool):
        sections = subprocess.run([objdump, "-h", binary], check=True, stdout=subprocess.PIPE,
                                  universal_newlines=True).stdout
        assert ".debug" not in sections, binary
    # The module still offers exactly its three names (and on Windows imports only Windows' own).
    if windows:
        check = ["-DOBJDUMP=" + objdump, "-P", os.path.join(TESTS, "check_pe_exports.cmake")]
    else:
        check = ["-DNM=nm", "-P", os.path.join(TESTS, "check_exports.cmake")]
    subprocess.run(["cmake", "-DMODULE=" + unpacked.module] + check, check=True,
                   stdout=subprocess.DEVNULL)


def test_packaged_tool_captures_through_the_packaged_module(unpacked, request, tmp_path):
    rgb = picture(WIDTH, HEIGHT)
    image = tmp_path / "picture.ppm"
    image.write_bytes("P6\n{} {}\n255\n".format(WIDTH, HEIGHT).encode() + rgb)
    raw = tmp_path / "buffer.raw"

    status, output = run_tool(unpacked, ["capture", "--module", unpacked.module,
                                         "--image", str(image), "--max-size", str(MAX_SIZE),
                                         "--raw", str(raw)], request)

    assert (status, output.split("\n")[0]) == (0, "0 CAPTURE_OK {}x{}".format(OUT_WIDTH, OUT_HEIGHT))
    written = raw.read_bytes()
    expected = nearest(rgb, WIDTH, HEIGHT, OUT_WIDTH, OUT_HEIGHT)
    assert written[:len(expected)] == expected
    assert written[len(expected):] == bytes(MAX_SIZE * MAX_SIZE * 3 - len(expected))


def objdump_for(platform):
    return "x86_64-w64-mingw32-objdump" if platform == "windows" else "objdump"


def test_debug_archive_holds_the_file_the_module_names(unpacked, tmp_path):
    debug = unpack(unpacked.platform, str(tmp_path / "debug"), "debug_archive")
    debug_file = unpacked.module + ".debug"
    assert debug.files() == [os.path.relpath(debug_file, unpacked.root).replace(os.sep, "/")]
    debug_file = os.path.join(debug.root, os.path.relpath(debug_file, unpacked.root))
    sections = subprocess.run([objdump_for(unpacked.platform), "-h", debug_file], check=True,
                              stdout=subprocess.PIPE, universal_newlines=True).stdout
    assert ".debug_info" in sections and ".debug_line" in sections

    # .gnu_debuglink: the file's name, NUL, padding to 4 bytes, its CRC-32 (little-endian).
    link = tmp_path / "debuglink"
    objcopy = objdump_for(unpacked.platform).replace("objdump", "objcopy")
    subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + str(link), unpacked.module,
                    str(tmp_path / "scratch")], check=True)
    data = link.read_bytes()
    name = data[:data.index(b"\0")]
    at = (len(name) + 4) // 4 * 4
    with open(debug_file, "rb") as opened:
        crc = zlib.crc32(opened.read())
    assert (name.decode(), int.from_bytes(data[at:at + 4], "little")) == \
        (os.path.basename(debug_file), crc)


def test_packaged_python_caller_captures_in_the_packaged_host(linux):
    packaged = os.path.join(linux.plugin, "python")
    sys.modules.pop("mirelda_viewport", None)
    sys.path.insert(0, packaged)
    try:
        mirelda_viewport = importlib.import_module("mirelda_viewport")
    finally:
        sys.path.remove(packaged)
    assert os.path.dirname(mirelda_viewport.__file__) == packaged
    assert mirelda_viewport.__version__ == VERSION

    host = emulated_host.EmulatedHost(emulated_host.load_library(linux.host))
    try:
        rgb = picture(WIDTH, HEIGHT)
        host.pixels(rgb, WIDTH, HEIGHT)
        host.launch(linux.module)
        # As a script in the host finds it: the module the host loaded, by its file name.
        capturer = mirelda_viewport.Capturer()
        with open("/proc/self/maps") as maps:
            loaded = set(line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6)
        assert os.path.realpath(linux.module) in loaded

        frame = capturer.capture(max_size=MAX_SIZE)

        assert (frame.width, frame.height) == (OUT_WIDTH, OUT_HEIGHT)
        assert frame.pixels == nearest(rgb, WIDTH, HEIGHT, OUT_WIDTH, OUT_HEIGHT)
        assert host.ledger() == (0, 0, "")
        with pytest.raises(mirelda_viewport.BadArgumentError):
            capturer.capture(max_size=MAX_SIZE // 2 - 1)
    finally:
        host.destroy()

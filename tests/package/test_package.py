"""The release archives in dist/, each unpacked into an empty folder as a user unpacks it
into the host's folder: exactly the files of the deliverable, the release's version in each
place that carries it, release libraries without debug sections, and captures through the
packaged module: on Linux by the packaged Python caller with the packaged embeddable host
in this process, and by the packaged mirelda-host on both platforms (Windows under Wine).
Beside each, the -debug archive holds only the module's debugging information, the very
file the packaged module names. The README's caller blocks, run from the archives, are in
test_caller_blocks.py.
"""

import os
import re
import subprocess
import zlib

import pytest

from conftest import (PLATFORMS, PLUGIN, TESTS, VERSION, nearest, picture, run_tool, unpack)


def deliverable(platform):
    names = PLATFORMS[platform]
    files = ["README.md", "CHANGELOG.md", "include/mirelda_viewport.h",
             "include/mirelda_viewport_find.h", "include/mirelda_viewport_caller.hpp",
             "python/mirelda_viewport.py", "python/mirelda_emulated_host.py",
             names["module"], "emulated_host/" + names["tool"], "emulated_host/" + names["host"],
             "emulated_host/include/mirelda_emulated_host.h",
             "cmake/mirelda_viewport-config.cmake", "cmake/mirelda_viewport-config-version.cmake",
             "pkgconfig/mirelda_viewport.pc"]
    if names["host_import_library"]:
        files.append("emulated_host/" + names["host_import_library"])
    return sorted(PLUGIN + "/" + name for name in files)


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


# Named, and as the tool finds it by itself: in the plug-in folder above its own.
@pytest.mark.parametrize("named", [True, False], ids=["module_named", "module_found"])
def test_packaged_tool_captures_through_the_packaged_module(unpacked, named, request, tmp_path):
    rgb = picture(WIDTH, HEIGHT)
    image = tmp_path / "picture.ppm"
    image.write_bytes("P6\n{} {}\n255\n".format(WIDTH, HEIGHT).encode() + rgb)
    raw = tmp_path / "buffer.raw"
    module = ["--module", unpacked.module] if named else []

    status, output = run_tool(unpacked, ["capture"] + module +
                              ["--image", str(image), "--max-size", str(MAX_SIZE), "--raw", str(raw)],
                              request, cwd=str(tmp_path))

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
    mirelda_viewport = linux.import_python("mirelda_viewport")
    emulated_host = linux.import_python("mirelda_emulated_host")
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


# The archive's top folders, and the source tree's: a path under any of them must be in the
# archive (a source tree's is not, and so must not be named where the archive's README
# speaks to whoever unpacked it).
NAMED_PATH = re.compile(r"(?<![\w/.-])(?:\$MIRELDA/|plugins/mirelda_viewport/)?"
                        r"(?:include|python|emulated_host|cmake|pkgconfig|lib|plugins|scripts|build|"
                        r"bench|docs|tests|source|host_abi|project|fuzz)(?:[/\\][\w.-]+)+")
OTHER_PLATFORMS_FILES = {"linux": (".exe", ".dll", ".xdl64"), "windows": (".so",)}


def named_paths(text):
    """Each path a text names, as a path inside the plug-in folder."""
    paths = set()
    for found in NAMED_PATH.findall(text):
        path = found.replace("\\", "/")
        for prefix in ("$MIRELDA/", "plugins/mirelda_viewport/", "plugins/mirelda_viewport"):
            if path.startswith(prefix):
                path = path[len(prefix):]
        paths.add(path or ".")
    return sorted(paths)


def test_every_path_the_readme_names_is_in_the_archive(unpacked):
    with open(os.path.join(unpacked.plugin, "README.md")) as readme:
        text = readme.read()
    for_the_archive, source_heading, _ = text.partition("\n## From the source tree\n")
    assert source_heading, "the README gathers what needs the source tree under one heading"
    # The archive's layout, drawn as a tree, whose lines are not paths on their own.
    for_the_archive = re.sub(r"^```\nplugins/mirelda_viewport/\n.*?^```$", "", for_the_archive, flags=re.M | re.S)
    assert "HACKING.md" not in for_the_archive
    missing = [path for path in named_paths(for_the_archive)
               if not path.endswith(OTHER_PLATFORMS_FILES[unpacked.platform]) and
               not any(os.path.exists(os.path.join(unpacked.plugin, path + ending)) for ending in ("", ".exe"))]
    assert missing == []
    assert "include/mirelda_viewport.h" in named_paths(for_the_archive)  # the rule finds paths


def test_the_hosts_header_names_only_files_of_the_archive(unpacked):
    with open(os.path.join(unpacked.host_dir, "include", "mirelda_emulated_host.h")) as header:
        named = set(re.findall(r"(?<![\w/<])[\w/]+\.h\b", header.read()))
    shipped = set(name for path in unpacked.files() if path.endswith(".h")
                  for name in (os.path.basename(path), path.split("/", 2)[2]))
    assert named - shipped == set()

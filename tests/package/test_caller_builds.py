"""Callers' builds against an unpacked release archive, as their build systems find it: the
plug-in folder as a CMake package (the README's CMakeLists.txt, building the README's C
test of a caller with the embeddable host, run with no environment set: on Linux by the
README's own commands and CTest, with mingw-w64 under Wine), found from wherever the folder
was moved to, of the release's version and its own system only; and its pkg-config file,
whose flags build a caller.
"""

import os
import shutil
import subprocess

import pytest

from conftest import ROOT, VERSION, run_program, unpack
from test_caller_blocks import FIRST_LINE, write_blocks

TOOLCHAIN = os.path.join(ROOT, "cmake", "toolchains", "mingw-w64-x86_64.cmake")
PACKAGE_FILES = ["cmake/mirelda_viewport-config.cmake", "cmake/mirelda_viewport-config-version.cmake",
                 "pkgconfig/mirelda_viewport.pc"]
COMPILERS = {"linux": "cc", "windows": "x86_64-w64-mingw32-gcc"}


def configure(source, build, arguments):
    return subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja"] + arguments,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)


def move_away(unpacked, to):
    """The plug-in folder moved out of its archive's tree, under another name, and the
    tree it was unpacked into removed."""
    os.makedirs(os.path.dirname(to))
    shutil.move(unpacked.plugin, to)
    shutil.rmtree(unpacked.root)
    return to


# Moved: nothing may lead back to where the archive was unpacked; and a space in the new
# name, which every path the package gives must carry through to the program.
@pytest.mark.parametrize("moved", [False, True], ids=["as_unpacked", "moved_and_renamed"])
def test_cmake_package_builds_the_readmes_test_that_runs_as_built(unpacked, moved, request, tmp_path,
                                                                  monkeypatch):
    monkeypatch.delenv("LD_LIBRARY_PATH", raising=False)
    plugin = move_away(unpacked, str(tmp_path / "elsewhere" / "viewport plug-in")) if moved else unpacked.plugin
    work = tmp_path / "work"
    blocks = write_blocks(plugin, str(work))
    build = work / "build"

    if unpacked.platform == "linux":
        # The README's commands, as written, with CMAKE_PREFIX_PATH at the folder.
        run = subprocess.run(["sh", "-e", "host_test_cmake.sh"], cwd=str(work), env=dict(os.environ, MIRELDA=plugin),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        assert run.returncode == 0, blocks["host_test_cmake.sh"] + run.stdout
        assert (build / "viewport.ppm").read_bytes()[:15] == b"P6\n640 360\n255\n"
        # glibc before 2.34 has dlopen and dl_iterate_phdr only in libdl; this one has them
        # in libc as well, so only the link line shows that the headers' target brings it.
        # The README's commands take CMake's default generator, Makefiles, which keeps the link
        # line in link.txt.
        link = (build / "CMakeFiles" / "host_test.dir" / "link.txt").read_text()
        assert "-ldl" in link.split(), link
        return

    # A cross build's toolchain keeps find_package inside the target's root
    # (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), where CMAKE_PREFIX_PATH is not looked at: the
    # README names the package's own folder for it.
    configured = configure(str(work), str(build), ["-DCMAKE_TOOLCHAIN_FILE=" + TOOLCHAIN,
                                                   "-Dmirelda_viewport_DIR=" + os.path.join(plugin, "cmake")])
    assert configured.returncode == 0, configured.stdout
    built = subprocess.run(["cmake", "--build", str(build)], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, universal_newlines=True)
    assert built.returncode == 0, built.stdout
    # Away from the build and the plug-in folder: the host's DLL beside the program.
    status, output, errors = run_program(
        "windows", [str(build / "host_test.exe"), os.path.join(plugin, "mirelda_viewport.xdl64")], request,
        cwd=str(tmp_path))
    assert (status, output.split("\n")[0]) == (0, FIRST_LINE), errors


def test_package_files_name_no_folder_of_the_build(unpacked):
    for name in PACKAGE_FILES:
        with open(os.path.join(unpacked.plugin, name)) as package_file:
            assert ROOT not in package_file.read(), name


# A script that asks for the package at a version and says what it got.
ASKS_FOR_A_VERSION = """cmake_minimum_required(VERSION 3.21)
project(asks_for_a_version LANGUAGES C)
find_package(mirelda_viewport ${WANTED} CONFIG)
message(STATUS "found: ${mirelda_viewport_FOUND} ${mirelda_viewport_VERSION}")
"""


def ask(plugin, wanted, tmp_path):
    """What find_package(mirelda_viewport <wanted> CONFIG) gives with CMAKE_PREFIX_PATH at
    `plugin`: mirelda_viewport_FOUND and, if set, mirelda_viewport_VERSION; and CMake's
    output."""
    source = tmp_path / "asks"
    source.mkdir(exist_ok=True)
    (source / "CMakeLists.txt").write_text(ASKS_FOR_A_VERSION)
    build = str(tmp_path / "asks-build")
    shutil.rmtree(build, ignore_errors=True)
    configured = configure(str(source), build, ["-DCMAKE_PREFIX_PATH=" + plugin, "-DWANTED=" + wanted])
    assert configured.returncode == 0, configured.stdout
    answer = next(line for line in configured.stdout.splitlines() if line.startswith("-- found:"))
    return answer.split()[2:], configured.stdout


def test_cmake_package_is_found_at_versions_of_its_major_only(linux, tmp_path):
    major, minor, _ = (int(part) for part in VERSION.split("."))
    for wanted, found in [("", True), (str(major), True), ("{}.{}".format(major, minor), True),
                          (VERSION, True), (str(major + 1), False),
                          ("{}.{}".format(major, minor + 1), False)]:
        assert ask(linux.plugin, wanted, tmp_path)[0] == (["1", VERSION] if found else ["0"]), wanted


def test_cmake_package_of_another_system_is_not_found(tmp_path):
    windows = unpack("windows", str(tmp_path / "host"))

    answer, output = ask(windows.plugin, "", tmp_path)

    assert answer[0] == "0"
    assert "is the Windows release; this build is for Linux" in output


# Nothing has loaded the module into this process: the headers' search finds nothing.
FINDS_NOTHING_LOADED = r"""
#include <stdio.h>

#include "mirelda_viewport_find.h"

int main(void) {
  MireldaViewportCaptureFn capture = MireldaFindCapture(MIRELDA_MODULE_FILE_NAME);
  puts(MireldaCaptureCodeName(capture == NULL ? MIRELDA_MODULE_NOT_LOADED : CAPTURE_OK));
  return 0;
}
"""


def test_pkg_config_file_builds_a_caller(unpacked, request, tmp_path):
    environment = dict(os.environ, PKG_CONFIG_PATH=os.path.join(unpacked.plugin, "pkgconfig"))

    def pkg_config(*arguments):
        return subprocess.run(["pkg-config"] + list(arguments) + ["mirelda_viewport"], env=environment,
                              check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout.split()

    assert pkg_config("--modversion") == [VERSION]
    cflags, libs = pkg_config("--cflags"), pkg_config("--libs")
    assert [os.path.realpath(flag[2:]) for flag in cflags if flag.startswith("-I")] == \
        [os.path.realpath(os.path.join(unpacked.plugin, "include"))]
    assert libs == (["-ldl"] if unpacked.platform == "linux" else [])
    source = tmp_path / "caller.c"
    source.write_text(FINDS_NOTHING_LOADED)
    program = str(tmp_path / ("caller.exe" if unpacked.platform == "windows" else "caller"))
    static = ["-static-libgcc"] if unpacked.platform == "windows" else []
    subprocess.run([COMPILERS[unpacked.platform], "-std=c11", "-Wall", "-Wextra", "-Werror"] + cflags +
                   [str(source), "-o", program] + libs + static, check=True)

    status, output, errors = run_program(unpacked.platform, [program], request, cwd=str(tmp_path))

    assert (status, output) == (0, "MIRELDA_MODULE_NOT_LOADED\n"), errors

"""The README's blocks for callers, each built and run from an unpacked release archive as a
caller's author would: the archive's own README, headers, libraries and Python files, nothing
of the source tree. The C and C++ callers on Linux and, built with mingw-w64, under Wine; the
Python caller and the Python test of a caller on Linux (Debian has no Windows Python to run
under Wine).
"""

import os
import re
import subprocess

import pytest

from conftest import run_program

HERE = os.path.dirname(os.path.abspath(__file__))
COMPILERS = {"linux": {"c": "cc", "c++": "c++"},
             "windows": {"c": "x86_64-w64-mingw32-gcc", "c++": "x86_64-w64-mingw32-g++"}}
# The default scene, 1920x1080, at the blocks' maxSize of 640.
FIRST_LINE = "0 CAPTURE_OK 640x360"


def readme_blocks(plugin):
    """Each block of the README in the plug-in folder `plugin` that follows a line
    "<!-- snippet: NAME -->", by NAME: the rule the build copies them out by."""
    with open(os.path.join(plugin, "README.md")) as readme:
        text = readme.read()
    pattern = r"^<!-- snippet: (\S+) -->\n+```[^\n]*\n(.*?)^```$"
    return dict(re.findall(pattern, text, re.M | re.S))


def write_blocks(plugin, folder):
    os.makedirs(folder)
    blocks = readme_blocks(plugin)
    for name, text in blocks.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)
    return blocks


def build(unpacked, language, sources, blocks_dir, program):
    """Builds a program from the archive's headers and its embeddable host library. A Windows
    program goes beside the host's DLL, where the loader finds it."""
    compiler = COMPILERS[unpacked.platform][language]
    command = [compiler, "-Wall", "-Wextra", "-Werror",
               "-std=c11" if language == "c" else "-std=c++17",
               "-I", blocks_dir, "-I", os.path.join(unpacked.plugin, "include"),
               "-I", os.path.join(unpacked.host_dir, "include")] + sources + [unpacked.host]
    if unpacked.platform == "windows":
        program = os.path.join(unpacked.host_dir, os.path.basename(program) + ".exe")
        command += ["-static-libgcc"] + (["-static-libstdc++"] if language == "c++" else [])
    else:
        command += ["-Wl,-rpath," + unpacked.host_dir, "-ldl"]
    subprocess.run(command + ["-o", program], check=True)
    return program


def test_c_caller_and_its_host_test_build_and_run_as_written(unpacked, request, tmp_path):
    """The README's own command lines, from a folder of the user's with the two blocks, the
    plug-in folder named by MIRELDA, and nothing else set: under Wine only the README's
    `wine` is the suite's own prefix."""
    blocks = write_blocks(unpacked.plugin, str(tmp_path / "work"))
    work = tmp_path / "work"
    environment = dict(os.environ, MIRELDA=unpacked.plugin)
    if unpacked.platform == "windows":
        wine, environment = request.getfixturevalue("wine_environment")
        environment = dict(environment, MIRELDA=unpacked.plugin)
        shims = tmp_path / "shims"
        shims.mkdir()
        (shims / "wine").write_text('#!/bin/sh\nexec {} "$@"\n'.format(wine))
        (shims / "wine").chmod(0o755)
        environment["PATH"] = str(shims) + os.pathsep + environment["PATH"]
    script = "host_test_{}.sh".format(unpacked.platform)
    for _ in range(2):  # Wine now and then fails to start a program at all
        run = subprocess.run(["sh", "-e", script], cwd=str(work), env=environment,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if run.stdout or unpacked.platform != "windows":
            break

    assert (run.returncode, run.stdout.replace("\r", "").split("\n")[0]) == (0, FIRST_LINE), \
        blocks[script] + run.stderr
    assert (work / "viewport.ppm").read_bytes()[:15] == b"P6\n640 360\n255\n"
    assert not os.path.exists(os.path.join(unpacked.plugin, "viewport.ppm"))


def test_cpp_caller_runs_as_written(unpacked, request, tmp_path):
    blocks_dir = str(tmp_path / "blocks")
    write_blocks(unpacked.plugin, blocks_dir)
    program = build(unpacked, "c++", [os.path.join(HERE, "readme_cpp_feed.cpp")], blocks_dir,
                    str(tmp_path / "feed"))

    status, output, errors = run_program(unpacked.platform, [program], request, cwd=unpacked.plugin)

    assert (status, output) == (0, "640x360\n"), errors


# The README's Python caller in the packaged embeddable host, which launches the module of
# its own archive, as a script in the host would find it.
CALLER_PY_IN_A_HOST = """
import runpy, sys
import mirelda_emulated_host
with mirelda_emulated_host.EmulatedHost() as host:
    host.launch()
    runpy.run_path(sys.argv[1], run_name="readme")
    held, violations, report = host.ledger()
sys.exit(0 if (held, violations) == (0, 0) else report)
"""


def run_python(unpacked, arguments, cwd):
    environment = dict(os.environ, PYTHONPATH=unpacked.python, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run(["/usr/bin/python3"] + arguments, cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


def test_python_caller_runs_as_written(linux, tmp_path):
    blocks_dir = str(tmp_path / "blocks")
    write_blocks(linux.plugin, blocks_dir)
    work = tmp_path / "work"
    work.mkdir()

    run = run_python(linux, ["-c", CALLER_PY_IN_A_HOST, os.path.join(blocks_dir, "caller.py")], str(work))

    assert (run.returncode, run.stdout) == (0, "640 360\n"), run.stderr
    png = (work / "viewport.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    assert (int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")) == (640, 360)


def test_python_test_of_a_caller_passes_as_written(linux, tmp_path):
    blocks_dir = str(tmp_path / "blocks")
    write_blocks(linux.plugin, blocks_dir)

    run = run_python(linux, ["-m", "pytest", "-p", "no:cacheprovider",
                             os.path.join(blocks_dir, "test_caller.py")], str(tmp_path))

    assert run.returncode == 0, run.stdout + run.stderr
    assert "2 passed" in run.stdout, run.stdout


def test_python_frame_server_runs_as_written(linux, tmp_path):
    """The README's frame server in the packaged host, watched from this process through the
    address it prints, until it ends by itself."""
    import json
    import urllib.error
    import urllib.request

    blocks_dir = str(tmp_path / "blocks")
    write_blocks(linux.plugin, blocks_dir)
    environment = dict(os.environ, PYTHONPATH=linux.python, PYTHONDONTWRITEBYTECODE="1")
    script = subprocess.Popen(["/usr/bin/python3", "-c", CALLER_PY_IN_A_HOST, os.path.join(blocks_dir, "frame_server.py")],
                              cwd=str(tmp_path), env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True)
    try:
        first = script.stdout.readline()
        assert first.startswith("watch the view at http://127.0.0.1:"), first + script.stderr.read()
        url = first.split()[-1]
        seen = []
        while True:
            try:
                with urllib.request.urlopen(url + "frame.json", timeout=5) as answer:
                    seen.append(json.loads(answer.read())["frame"])
            except urllib.error.HTTPError as error:
                assert error.code == 503  # nothing published yet
            except (urllib.error.URLError, ConnectionError):
                break  # the block has ended
    finally:
        status = script.wait(timeout=60)
    assert status == 0, script.stderr.read()
    assert seen == sorted(seen) and len(set(seen)) > 10, seen


def test_every_block_for_callers_is_run_here(linux):
    """A block added to the README must be added to these tests too."""
    assert sorted(readme_blocks(linux.plugin)) == [
        "CMakeLists.txt", "caller.c", "caller.cpp", "caller.py", "frame_server.py", "host_test.c",
        "host_test_cmake.sh", "host_test_linux.sh", "host_test_windows.sh", "test_caller.py"]

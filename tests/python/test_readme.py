"""The README's Python caller, run as the README shows it."""

import contextlib
import io
import os
import sys

from PIL import Image

from conftest import SNIPPETS, assert_clean


def run_snippet(cwd):
    with open(os.path.join(SNIPPETS, "caller.py")) as source:
        code = compile(source.read(), "README.md caller.py", "exec")
    output = io.StringIO()
    previous = os.getcwd()
    os.chdir(str(cwd))
    try:
        with contextlib.redirect_stdout(output):
            exec(code, {"__name__": "readme"})
    finally:
        os.chdir(previous)
    return output.getvalue()


def test_the_readme_caller_saves_the_view(host, tmp_path):
    assert run_snippet(tmp_path) == "640 360\n"
    with Image.open(str(tmp_path / "viewport.png")) as image:
        assert (image.format, image.size) == ("PNG", (640, 360))
    assert_clean(host)


def test_the_readme_caller_without_pillow(host, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)
    assert run_snippet(tmp_path) == "640 360\n"
    assert os.listdir(str(tmp_path)) == ["viewport.ppm"]


def test_the_readme_caller_before_the_host_started_the_module(host, tmp_path):
    host.end()
    output = run_snippet(tmp_path)
    assert output.startswith("CAPTURE_NOT_READY (-1): call on the host's main thread")
    assert os.listdir(str(tmp_path)) == []

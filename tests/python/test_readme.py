"""The README's Python blocks, run as the README shows them."""

import contextlib
import io
import os
import subprocess
import sys

from PIL import Image

import png_reader
from conftest import BUILD, PYTHON_DIR, SNIPPETS, assert_clean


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
    assert os.listdir(str(tmp_path)) == ["viewport.png"]
    assert_clean(host)


def test_the_readme_caller_without_pillow(host, tmp_path, monkeypatch):
    with monkeypatch.context() as patch:
        patch.setitem(sys.modules, "PIL", None)
        assert run_snippet(tmp_path) == "640 360\n"
    assert os.listdir(str(tmp_path)) == ["viewport.png"]
    png = (tmp_path / "viewport.png").read_bytes()
    width, height, pixels, _ = png_reader.read_rgb(png)
    with Image.open(io.BytesIO(png)) as image:
        assert (width, height, image.tobytes()) == (640, 360, pixels)
    assert_clean(host)


def test_the_readme_caller_before_the_host_started_the_module(host, tmp_path):
    host.end()
    output = run_snippet(tmp_path)
    assert output.startswith("CAPTURE_NOT_READY (-1): call on the host's main thread")
    assert os.listdir(str(tmp_path)) == []


def test_the_readme_test_of_a_caller_passes(tmp_path):
    """Run as its text says: with the Python files' folder on the path, in an interpreter of
    its own, from a folder of the tester's."""
    run = subprocess.run(
        ["/usr/bin/python3", "-m", "pytest", "-p", "no:cacheprovider", os.path.join(SNIPPETS, "test_caller.py")],
        cwd=str(tmp_path), env=dict(os.environ, PYTHONPATH=PYTHON_DIR, PYTHONDONTWRITEBYTECODE="1"),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    assert run.returncode == 0, run.stdout
    assert "2 passed" in run.stdout, run.stdout


def test_the_readme_frame_server_serves_the_frames_it_publishes(host, tmp_path):
    """Run in this process, on the host's main thread, while a client on another thread
    reads the URL it prints and asks for the newest frame until the block ends."""
    import json
    import threading
    import time
    import urllib.error
    import urllib.request

    with open(os.path.join(SNIPPETS, "frame_server.py")) as source:
        code = compile(source.read(), "README.md frame_server.py", "exec")
    output, seen, pictures = io.StringIO(), [], []

    def client():
        while "\n" not in output.getvalue():
            time.sleep(0.01)
        url = output.getvalue().split()[-1]
        while True:
            try:
                with urllib.request.urlopen(url + "frame.json", timeout=5) as answer:
                    seen.append(json.loads(answer.read())["frame"])
                if len(pictures) < 3:
                    with urllib.request.urlopen(url + "frame.png", timeout=5) as answer:
                        pictures.append(answer.read())
            except urllib.error.HTTPError as error:
                assert error.code == 503  # the block has not published yet
            except (urllib.error.URLError, ConnectionError):
                return  # the block has ended and closed the server
            time.sleep(0.05)

    watcher = threading.Thread(target=client)
    watcher.start()
    with contextlib.redirect_stdout(output):
        exec(code, {"__name__": "readme"})
    watcher.join()

    assert output.getvalue().startswith("watch the view at http://127.0.0.1:")
    assert seen == sorted(seen) and seen[-1] >= 40 and len(set(seen)) > 10
    assert all(png_reader.read_rgb(png)[:2] == (640, 360) for png in pictures) and pictures
    assert_clean(host)

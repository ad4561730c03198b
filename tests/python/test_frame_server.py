"""FrameServer: the latest published frame over HTTP, from frames the emulated host's moving
scene gives, read by plain HTTP clients on this machine's loopback."""

import http.client
import json
import random
import socket
import threading
import urllib.error
import urllib.parse
import urllib.request

import pytest

import mirelda_viewport
from conftest import MODULE


@pytest.fixture
def frames(host):
    """Frames of the default scene at 320x180, each of the next frame of its motion."""
    capturer = mirelda_viewport.Capturer(MODULE)
    made = [0]

    def next_frame(width=320, height=180):
        made[0] += 1
        host.scene("viewport", width, height, frame=made[0])
        return capturer.capture(max_size=max(width, height))

    return next_frame


@pytest.fixture
def server():
    with mirelda_viewport.FrameServer() as made:
        yield made


def get(url, headers=None):
    """(status, headers, body) of a GET, whatever the status."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}), timeout=10) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


ROUTES = ["", "frame.png", "stream", "frame.json"]


def test_before_the_first_frame_every_route_says_so(server):
    for route in ROUTES:
        status, headers, body = get(server.url + route)
        assert (status, body) == (503, b"no frame published yet: the host has not captured the view\n"), route
    assert get(server.url + "favicon.ico")[0] == 404


def test_the_newest_frame_as_png_json_and_the_page(server, frames):
    assert [server.publish(frames()) for _ in range(3)] == [1, 2, 3]
    newest = frames()
    assert server.publish(newest) == 4

    status, headers, body = get(server.url + "frame.png")
    assert (status, headers["Content-Type"], headers["X-Frame-Number"]) == (200, "image/png", "4")
    assert headers["Cache-Control"] == "no-store"
    assert body == newest.to_png()
    assert get(server.url + "frame.png", {"If-None-Match": headers["ETag"]})[0] == 304
    server.publish(frames())
    status, changed, _ = get(server.url + "frame.png", {"If-None-Match": headers["ETag"]})
    assert (status, changed["X-Frame-Number"]) == (200, "5")

    status, _, body = get(server.url + "frame.json")
    facts = json.loads(body)
    assert (status, facts["frame"], facts["width"], facts["height"]) == (200, 5, 320, 180)
    assert facts["age"] >= 0 and facts["published"] > 0
    status, headers, page = get(server.url)
    assert (status, headers["Content-Type"]) == (200, "text/html; charset=utf-8")
    assert b'fetch("/frame.png"' in page
    for path in ("frame.jpg", "frame.png/", "../README.md", "stream/1"):
        assert get(server.url + path)[0] == 404, path


class StreamReader(object):
    """A client of /stream on a socket of its own, reading parts when told to."""

    def __init__(self, url, receive_buffer=None):
        parts = urllib.parse.urlsplit(url)
        self.socket = socket.socket()
        if receive_buffer:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.connect((parts.hostname, parts.port))
        self.socket.sendall(b"GET /stream HTTP/1.1\r\nHost: x\r\n\r\n")
        self.file = self.socket.makefile("rb")
        status = self.file.readline()
        assert status.startswith(b"HTTP/1.1 200"), status
        while self.file.readline() not in (b"\r\n", b""):
            pass

    def part_headers(self):
        """The next part's headers, its PNG not yet read."""
        assert self.file.readline() == b"--mirelda-frame\r\n"
        headers = {}
        for line in iter(self.file.readline, b"\r\n"):
            name, _, value = line.decode("ascii").partition(":")
            headers[name.strip()] = value.strip()
        assert headers["Content-Type"] == "image/png"
        return headers

    def part_png(self, headers):
        png = self.file.read(int(headers["Content-Length"]))
        assert self.file.read(2) == b"\r\n"
        return png

    def part(self):
        """(frame number, PNG bytes) of the next part."""
        headers = self.part_headers()
        return int(headers["X-Frame-Number"]), self.part_png(headers)

    def close(self):
        self.file.close()
        self.socket.close()


def test_the_stream_brings_each_new_frame_once(server, frames):
    published = {}
    first = frames()
    published[server.publish(first)] = first
    reader = StreamReader(server.url)
    try:
        seen = [reader.part()]
        for _ in range(5):
            frame = frames()
            number = server.publish(frame)
            published[number] = frame
            seen.append(reader.part())
    finally:
        reader.close()
    assert [number for number, _ in seen] == [1, 2, 3, 4, 5, 6]
    assert all(png == published[number].to_png() for number, png in seen)


def test_a_stalled_client_only_misses_frames(server, frames):
    """A client that reads nothing while large frames are published holds up no publish
    (they would hang here), and when it reads again it is handed the newest frame, not the
    ones it missed."""
    # Noise, whose PNG does not compress: megabytes, far more than the sockets hold, so that
    # the server's write of the first frame waits on this client.
    noise = mirelda_viewport.Frame(1280, 720, random.Random(5).randbytes(1280 * 720 * 3))
    server.publish(noise)
    reader = StreamReader(server.url, receive_buffer=4096)
    try:
        in_flight = reader.part_headers()  # the server is writing frame 1 when the client stops
        numbers = [server.publish(mirelda_viewport.Frame(1280, 720, noise.pixels)) for _ in range(200)]
        assert numbers == list(range(2, 202))
        reader.part_png(in_flight)
        newest, _ = reader.part()
    finally:
        reader.close()
    assert (in_flight["X-Frame-Number"], newest) == ("1", 201)


def test_clients_at_once_are_bounded(frames):
    with mirelda_viewport.FrameServer(max_clients=2) as server:
        server.publish(frames())
        readers = [StreamReader(server.url) for _ in range(2)]
        try:
            status, _, body = get(server.url + "frame.png")
            assert (status, body) == (503, b"busy: at most 2 clients at once\n")
        finally:
            for reader in readers:
                reader.close()


def test_a_server_beyond_loopback_needs_its_token(frames):
    with pytest.raises(ValueError, match="needs a token"):
        mirelda_viewport.FrameServer(("0.0.0.0", 0))
    with mirelda_viewport.FrameServer(("0.0.0.0", 0), token="s3cret") as server:
        server.publish(frames())
        port = server.url.rsplit(":", 1)[1].rstrip("/")
        local = "http://127.0.0.1:{}/".format(port)
        for route in ROUTES:
            assert get(local + route)[0] == 403, route
        assert get(local + "frame.png?token=wrong")[0] == 403
        assert get(local + "frame.png", {"X-Mirelda-Token": "s3cre"})[0] == 403
        assert get(local + "frame.png?token=s3cret")[0] == 200
        assert get(local + "frame.json", {"X-Mirelda-Token": "s3cret"})[0] == 200
        assert get(local + "nowhere")[0] == 404


def test_each_frame_is_encoded_once_and_only_when_asked_for(server, frames, monkeypatch):
    encoded = []
    to_png = mirelda_viewport.Frame.to_png
    monkeypatch.setattr(mirelda_viewport.Frame, "to_png", lambda frame: encoded.append(frame) or to_png(frame))
    for _ in range(10):
        server.publish(frames())
    assert encoded == []
    threads = [threading.Thread(target=get, args=(server.url + "frame.png",)) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(encoded) == 1


def test_publish_takes_frames_only(server):
    with pytest.raises(TypeError):
        server.publish(b"\0" * 12)


def test_close_frees_the_port_and_ends_the_stream(frames):
    server = mirelda_viewport.FrameServer()
    server.publish(frames())
    port = int(server.url.rsplit(":", 1)[1].rstrip("/"))
    reader = StreamReader(server.url)
    reader.part()
    server.close()
    server.close()  # once is enough
    assert reader.file.read() == b""  # the stream ended
    reader.close()
    with pytest.raises(ConnectionRefusedError):
        http.client.HTTPConnection("127.0.0.1", port, timeout=5).request("GET", "/")
    with mirelda_viewport.FrameServer(("127.0.0.1", port)) as again:
        assert again.url == server.url

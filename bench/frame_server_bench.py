"""What FrameServer costs the host's main thread, and what reaches its clients.

    /usr/bin/python3 bench/frame_server_bench.py [--build build/linux] [--seconds 5]

Frames: the emulated host's moving "viewport" scene (1920x1080), captured through the
module at 640x360 and 1280x720, a few dozen frames of its motion published in turn, as the
host's main thread would publish them after each capture. Clients: browser-like, doing what
the server's page does (ask for /frame.png with the last ETag, 30 ms apart), on threads of
this process, over loopback.

- publish: the time of each publish() call on the main thread, median and 99th percentile,
  with 0, 1 and 8 clients, a 640 frame published every 33 ms.
- delivery: frames per second that reach one client, and the delay from publish() to the
  frame's arrival (median and 99th percentile), at 640 and 1280, published every 100 ms and
  every 33 ms.
"""

import argparse
import os
import platform
import statistics
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def moving_frames(build, size, count):
    import mirelda_emulated_host
    import mirelda_viewport
    with mirelda_emulated_host.EmulatedHost() as host:
        host.launch(os.path.join(build, "bin", mirelda_viewport.MODULE_FILE_NAME))
        capturer = mirelda_viewport.Capturer()
        frames = []
        for frame in range(count):
            host.scene("viewport", 1920, 1080, frame=frame)
            frames.append(capturer.capture(max_size=size))
        return frames


class Client(threading.Thread):
    """The page's loop: the newest frame with the last ETag, 30 ms after each answer. Keeps
    when each new frame number arrived."""

    def __init__(self, url):
        super(Client, self).__init__(daemon=True)
        self.url = url + "frame.png"
        self.arrived = {}
        self.stop = threading.Event()

    def run(self):
        etag = None
        while not self.stop.is_set():
            request = urllib.request.Request(self.url, headers={"If-None-Match": etag} if etag else {})
            try:
                with urllib.request.urlopen(request, timeout=10) as answer:
                    answer.read()
                    number = int(answer.headers["X-Frame-Number"])
                    self.arrived.setdefault(number, time.perf_counter())
                    etag = answer.headers["ETag"]
            except Exception:  # 304, or 503 before the first frame
                pass
            self.stop.wait(0.03)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def run(frames, clients, interval, seconds):
    """(publish times in µs, {number: publish time}, the clients)."""
    import mirelda_viewport
    with mirelda_viewport.FrameServer() as server:
        server.publish(frames[0])
        watchers = [Client(server.url) for _ in range(clients)]
        for watcher in watchers:
            watcher.start()
        time.sleep(0.5)  # the clients connected and asking
        costs, published = [], {}
        end = time.perf_counter() + seconds
        index = 0
        while time.perf_counter() < end:
            frame = frames[index % len(frames)]
            index += 1
            start = time.perf_counter()
            number = server.publish(frame)
            done = time.perf_counter()
            costs.append((done - start) * 1e6)
            published[number] = start
            time.sleep(max(0.0, interval - (time.perf_counter() - start)))
        time.sleep(0.3)
        for watcher in watchers:
            watcher.stop.set()
        for watcher in watchers:
            watcher.join()
    return costs, published, watchers


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--seconds", type=float, default=5.0)
    arguments = parser.parse_args()
    sys.path.insert(0, os.path.join(arguments.build, "python"))

    frames = {size: moving_frames(arguments.build, size, 24) for size in (640, 1280)}
    print("{}, Python {}".format(platform.processor() or platform.machine(), platform.python_version()))

    print("\npublish() on the main thread, 640x360 every 33 ms:")
    print("| clients | median µs | p99 µs |")
    print("|---:|---:|---:|")
    for clients in (0, 1, 8):
        costs, _, _ = run(frames[640], clients, 0.033, arguments.seconds)
        print("| {} | {:.1f} | {:.1f} |".format(clients, statistics.median(costs), percentile(costs, 0.99)))

    print("\nDelivery to one browser-like client:")
    print("| frame | published every | frames/s published | frames/s arrived | delay median ms | delay p99 ms |")
    print("|---|---:|---:|---:|---:|---:|")
    for size in (640, 1280):
        for interval in (0.1, 0.033):
            _, published, (watcher,) = run(frames[size], 1, interval, arguments.seconds)
            delays = [(watcher.arrived[n] - published[n]) * 1e3 for n in watcher.arrived if n in published]
            label = "{}x{}".format(frames[size][0].width, frames[size][0].height)
            print("| {} | {:.0f} ms | {:.1f} | {:.1f} | {:.1f} | {:.1f} |".format(
                label, interval * 1e3, len(published) / arguments.seconds, len(delays) / arguments.seconds,
                statistics.median(delays), percentile(delays, 0.99)))


if __name__ == "__main__":
    main()

"""Frame.to_png() of the Python caller beside Pillow's PNG encoder, on the same frames.

    /usr/bin/python3 bench/png_bench.py [--build build/linux] [--rounds 21] [--levels 1,6,9]

Frames: the emulated host's "viewport" scene (1920x1080) captured through the module at
640x360 and 1280x720, and a synthetic picture of the same sizes (gradients under noise).
Each round encodes every frame once with each encoder, the two in turn (which goes first
alternates), so that both see the same state of the machine; the medians over the rounds
are reported, with their ratio and the files' sizes. --levels also times to_png's encoding
at other zlib levels (what the level in mirelda_viewport.py was chosen from).
"""

import argparse
import io
import os
import platform
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def synthetic(width, height):
    """Packed RGB: two gradients and a ring pattern, under a little noise."""
    import random
    noise = random.Random(7)
    rows = []
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            ring = ((x - width // 2) ** 2 + (y - height // 2) ** 2) // 97 % 64
            row[3 * x] = (x * 255 // (width - 1) + noise.randrange(8)) & 0xFF
            row[3 * x + 1] = (y * 255 // (height - 1) + noise.randrange(8)) & 0xFF
            row[3 * x + 2] = (ring * 4 + noise.randrange(8)) & 0xFF
        rows.append(bytes(row))
    return b"".join(rows)


def captured_frames(build):
    import mirelda_emulated_host
    import mirelda_viewport
    with mirelda_emulated_host.EmulatedHost() as host:
        host.scene("viewport", 1920, 1080)
        host.launch(os.path.join(build, "bin", mirelda_viewport.MODULE_FILE_NAME))
        capturer = mirelda_viewport.Capturer()
        return [capturer.capture(max_size=640), capturer.capture(max_size=1280)]


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def pillow_png(frame):
    from PIL import Image
    out = io.BytesIO()
    Image.frombytes("RGB", (frame.width, frame.height), frame.pixels).save(out, format="PNG")
    return out.getvalue()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--levels", default="", help="zlib levels to time to_png's encoding at, e.g. 1,6,9")
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(options.build, "python"))
    import mirelda_viewport
    import PIL

    frames = [("viewport", frame) for frame in captured_frames(options.build)]
    frames += [("synthetic", mirelda_viewport.Frame(w, h, synthetic(w, h))) for w, h in ((640, 360), (1280, 720))]
    levels = [int(level) for level in options.levels.split(",") if level]

    encoders = [("to_png", lambda frame: frame.to_png()), ("Pillow", pillow_png)]
    encoders += [("level {}".format(level),
                  lambda frame, level=level: mirelda_viewport._encode_png(frame.width, frame.height, frame.pixels, level))
                 for level in levels]
    times = dict(((name, index), []) for index in range(len(frames)) for name, _ in encoders)
    sizes = {}
    for round_number in range(options.rounds):
        order = encoders if round_number % 2 == 0 else encoders[::-1]
        for index, (_, frame) in enumerate(frames):
            for name, encode in order:
                seconds, data = timed(lambda: encode(frame))
                times[name, index].append(seconds)
                sizes[name, index] = len(data)

    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), "?")
    print("{}; Python {}; Pillow {}; zlib {}; {} rounds".format(
        model, platform.python_version(), PIL.__version__, __import__("zlib").ZLIB_RUNTIME_VERSION, options.rounds))
    print("| frame | to_png ms | Pillow ms | to_png / Pillow | to_png bytes | Pillow bytes | size ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for index, (kind, frame) in enumerate(frames):
        ours, theirs = statistics.median(times["to_png", index]), statistics.median(times["Pillow", index])
        print("| {} {}x{} | {:.2f} | {:.2f} | {:.2f} | {} | {} | {:.2f} |".format(
            kind, frame.width, frame.height, ours * 1e3, theirs * 1e3, ours / theirs,
            sizes["to_png", index], sizes["Pillow", index], sizes["to_png", index] / sizes["Pillow", index]))
    if levels:
        print()
        print("| frame | " + " | ".join("level {} ms, bytes".format(level) for level in levels) + " |")
        print("|---|" + "---:|" * len(levels))
        for index, (kind, frame) in enumerate(frames):
            cells = ["{:.2f}, {}".format(statistics.median(times["level {}".format(level), index]) * 1e3,
                                         sizes["level {}".format(level), index]) for level in levels]
            print("| {} {}x{} | ".format(kind, frame.width, frame.height) + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()

"""Writes the image fuzzer's seeds into fuzz/image_corpus/ (or the folder named): tiny PPM
and PNG pictures of every kind the tool reads, and the ways such files go wrong.

Usage: /usr/bin/python3 fuzz/make_image_corpus.py [FOLDER]

Standard library only; the same files come out of every run.
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def header(width, height, depth, colour, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace))


SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def row_bytes(width, depth, colour):
    return (width * CHANNELS[colour] * depth + 7) // 8


def png(width, height, depth, colour, pixels, extra=b"", interlace=0):
    """`pixels` holds the rows' bytes without filter bytes; each row is stored unfiltered.
    Interlaced pictures take their passes from those rows, 8-bit samples or wider only."""
    line = row_bytes(width, depth, colour)
    rows = [pixels[y * line:(y + 1) * line] for y in range(height)]
    if interlace:
        sample = CHANNELS[colour] * depth // 8
        raw = b""
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
                               (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
            columns = range(x0, width, dx)
            if not columns:
                continue
            for y in range(y0, height, dy):
                raw += b"\0" + b"".join(rows[y][x * sample:(x + 1) * sample] for x in columns)
    else:
        raw = b"".join(b"\0" + row for row in rows)
    return (SIGNATURE + header(width, height, depth, colour, interlace) + extra +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ramp(count, start=0, step=37):
    return bytes((start + step * i) & 0xFF for i in range(count))


def seeds():
    tiny_rgb = ramp(4 * 3 * 3)
    palette = chunk(b"PLTE", bytes([250, 0, 0, 0, 250, 0, 0, 0, 250]))
    whole = png(3, 2, 8, 2, ramp(3 * 2 * 3))
    return {
        # PPM: the header's spacing and comments, and each way it is refused.
        "ppm_4x3": b"P6\n4 3\n255\n" + tiny_rgb,
        "ppm_comments": b"P6 # by hand\n2\t1\n# max\n255\nabcdef",
        "ppm_truncated": b"P6\n4 3\n255\n" + tiny_rgb[:20],
        "ppm_sixteen_bit": b"P6\n1 1\n65535\n\x12\x34\x56\x78\x9a\xbc",
        "ppm_huge": b"P6\n999999999 999999999\n255\nabc",
        # Whole, so that a reader that let the size through would read it (the fuzzer
        # itself cuts its inputs at a few KiB; the replay reads every byte).
        "ppm_past_a_side": b"P6\n8193 1\n255\n" + ramp(8193 * 3),
        "ppm_widest": b"P6\n8192 1\n255\n" + ramp(8192 * 3),
        "ppm_past_the_pixels": b"P6\n8192 4097\n255\nabc",
        # PNG: every colour type, the depths that change the reduction, interlacing.
        "png_rgb8": whole,
        "png_rgb16": png(3, 2, 16, 2, ramp(3 * 2 * 6, 1, 53)),
        "png_grey1": png(9, 2, 1, 0, bytes([0xA5, 0x80, 0x3C, 0x00])),
        "png_grey8": png(4, 2, 8, 0, ramp(8)),
        "png_grey_alpha16": png(3, 1, 16, 4, ramp(3 * 4, 7, 61)),
        "png_palette": png(3, 1, 8, 3, bytes([0, 1, 2]), palette),
        "png_palette_alpha": png(3, 1, 8, 3, bytes([0, 1, 2]), palette + chunk(b"tRNS", bytes([255, 128, 0]))),
        "png_palette_2bit": png(5, 1, 2, 3, bytes([0x18, 0x40]), palette),
        "png_rgba8": png(2, 2, 8, 6, ramp(2 * 2 * 4, 3, 29)),
        "png_interlaced": png(5, 5, 8, 2, ramp(5 * 5 * 3, 11, 41), interlace=1),
        "png_widest": png(8192, 1, 8, 0, bytes(8192)),
        # PNG that goes wrong: cut short, a bad checksum, no pixels, sizes past the limits.
        "png_truncated": whole[:len(whole) - 20],
        "png_bad_crc": whole[:29] + b"\0\0\0\0" + whole[33:],
        "png_no_idat": SIGNATURE + header(3, 2, 8, 2) + chunk(b"IEND", b""),
        "png_huge": SIGNATURE + header(16384, 16384, 8, 2) + chunk(b"IEND", b""),
        "png_past_a_side": png(8193, 1, 8, 0, bytes(8193)),
        "png_past_the_pixels": png(8192, 4097, 1, 0, bytes(1024 * 4097)),
        "png_signature_only": SIGNATURE,
    }


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "image_corpus")
    os.makedirs(folder, exist_ok=True)
    for name, data in sorted(seeds().items()):
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

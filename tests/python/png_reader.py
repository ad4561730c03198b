"""A PNG reader of its own, so that Frame.to_png() is checked by more than Pillow: chunks and
their CRCs, the header's fields, the zlib stream, and every row's filter undone."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunks(data):
    """[(type, body)] of a PNG file, each CRC checked, nothing after IEND."""
    assert data[:8] == SIGNATURE, "no PNG signature"
    found = []
    at = 8
    while at < len(data):
        assert at + 12 <= len(data), "a chunk cut short"
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert len(body) == length, "a chunk cut short"
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "CRC of {}".format(kind)
        found.append((kind, body))
        at += 12 + length
        if kind == b"IEND":
            break
    assert at == len(data), "bytes after IEND"
    return found


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_rgb(data):
    """(width, height, pixels, filter types used) of an 8-bit RGB PNG without interlacing."""
    found = chunks(data)
    kinds = [kind for kind, _ in found]
    assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and kinds.count(b"IEND") == 1
    first = kinds.index(b"IDAT")
    last = len(kinds) - 1 - kinds[::-1].index(b"IDAT")
    assert set(kinds[first:last + 1]) == {b"IDAT"}, "IDAT chunks must follow one another"
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", found[0][1])
    assert (depth, colour, compression, filtering, interlace) == (8, 2, 0, 0, 0)
    assert width >= 1 and height >= 1
    raw = zlib.decompress(b"".join(body for kind, body in found if kind == b"IDAT"))
    stride = width * 3
    assert len(raw) == (stride + 1) * height
    pixels = bytearray()
    previous = bytearray(stride)
    used = set()
    for row in range(height):
        at = row * (stride + 1)
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        used.add(kind)
        if kind == 1:  # Sub
            for i in range(3, stride):
                line[i] = (line[i] + line[i - 3]) & 0xFF
        elif kind == 2:  # Up
            line = bytearray((x + y) & 0xFF for x, y in zip(line, previous))
        elif kind == 3:  # Average
            for i in range(stride):
                left = line[i - 3] if i >= 3 else 0
                line[i] = (line[i] + (left + previous[i]) // 2) & 0xFF
        elif kind == 4:  # Paeth
            for i in range(stride):
                left = line[i - 3] if i >= 3 else 0
                corner = previous[i - 3] if i >= 3 else 0
                line[i] = (line[i] + _paeth(left, previous[i], corner)) & 0xFF
        else:
            assert kind == 0, "filter type {}".format(kind)
        pixels += line
        previous = line
    return width, height, bytes(pixels), used

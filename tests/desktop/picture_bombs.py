#!/usr/bin/env python3
"""Small picture files whose headers claim huge canvases that decode for real ("bombs").

Each is a few KB on disk and hundreds of MB once decoded:
  png   20000 x 20000, one bit grey, deflated rows          (400 MB as 8-bit grey)
  tiff  20000 x 20000, 8-bit grey, deflate strips that all  (400 MB)
        point at one compressed strip of zeros
  webp  10000 x 10000 lossless, every prefix code a single  (300 MB as BGR)
        symbol, so each pixel takes no bits at all
  pam   20000 x 20000 "P7" grey: a format whose header the desktop does not read

As a program: picture_bombs.py KIND PATH writes one. As a module: write(kind, path).
"""

import struct
import sys
import zlib

SIDE = 20000


def png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    z = zlib.compressobj(9)
    row = b"\0" * (1 + SIDE // 8)
    data = b"".join(z.compress(row) for _ in range(SIDE)) + z.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def tiff():
    rows = 100
    strips = SIDE // rows
    blob = zlib.compress(b"\0" * (SIDE * rows), 9)
    entries = [  # tag, type (3 SHORT, 4 LONG), count, value
        (256, 4, 1, SIDE), (257, 4, 1, SIDE), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
        (273, 4, strips, None), (277, 3, 1, 1), (278, 4, 1, rows), (279, 4, strips, None)]
    ifd_size = 2 + 12 * len(entries) + 4
    offsets_at = 8 + ifd_size
    counts_at = offsets_at + 4 * strips
    blob_at = counts_at + 4 * strips
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = offsets_at
        elif tag == 279:
            value = counts_at
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, kind, count) + packed
    ifd += struct.pack("<I", 0)
    return (b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", blob_at) * strips
            + struct.pack("<I", len(blob)) * strips + blob)


class _Bits:
    """VP8L bits: least significant first."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def put(self, value, width):
        self.value |= value << self.count
        self.count += width

    def bytes(self, size):
        return self.value.to_bytes(size, "little")


def webp():
    side = 10000
    bits = _Bits()
    bits.put(0x2F, 8)
    bits.put(side - 1, 14)
    bits.put(side - 1, 14)
    bits.put(0, 1)  # no alpha
    bits.put(0, 3)  # version
    bits.put(0, 1)  # no transform
    bits.put(0, 1)  # no colour cache
    bits.put(0, 1)  # one prefix code group
    for _ in range(5):  # green, red, blue, alpha, distance: one symbol (0) each
        bits.put(1, 1)  # simple code
        bits.put(0, 1)  # one symbol
        bits.put(0, 1)  # of one bit
        bits.put(0, 1)  # symbol 0
    data = bits.bytes(32)  # decoders read a 32-byte header at least
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def pam():
    header = f"P7\nWIDTH {SIDE}\nHEIGHT {SIDE}\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"
    return header.encode() + b"\0" * 4096


KINDS = {"png": png, "tiff": tiff, "webp": webp, "pam": pam}


def write(kind, path):
    data = KINDS[kind]()
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2])

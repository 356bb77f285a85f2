#!/usr/bin/env python3
"""Draws the launcher's icon and writes it as a Windows .ico file (PNG images at 16, 24, 32, 48 and
256 pixels), with the standard library only.

usage: make_icon.py OUT.ico

The emblem: a rounded square in deep violet holding a pale ring with a short tail (a "Q"), drawn
from its geometry at each size with 4x4 supersampling, so that every size is sharp.
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
BACKGROUND = (76, 45, 140)
FOREGROUND = (246, 240, 255)


def coverage(x, y):
    """0 outside the emblem, 1 on the background, 2 on the ring or the tail; x, y in 0..1."""
    # Rounded square with a corner radius of 0.22.
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return 0
    distance = math.hypot(x - 0.47, y - 0.47)
    if 0.2 <= distance <= 0.31:
        return 2
    # The tail: a thick stroke from the ring's lower right towards the corner.
    t = ((x - 0.6) * 0.7071 + (y - 0.6) * 0.7071)
    across = abs((x - 0.6) * 0.7071 - (y - 0.6) * 0.7071)
    if 0 <= t <= 0.27 and across <= 0.055:
        return 2
    return 1


def pixels(size):
    rows = []
    steps = 4
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            inside = 0
            colour = [0.0, 0.0, 0.0]
            for sy in range(steps):
                for sx in range(steps):
                    kind = coverage((px + (sx + 0.5) / steps) / size, (py + (sy + 0.5) / steps) / size)
                    if kind:
                        inside += 1
                        source = FOREGROUND if kind == 2 else BACKGROUND
                        for i in range(3):
                            colour[i] += source[i]
            if inside:
                row += bytes(round(c / inside) for c in colour)
            else:
                row += b"\0\0\0"
            row.append(round(255 * inside / (steps * steps)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [png(size) for size in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        edge = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1] + ".tmp", "wb") as f:
        f.write(out + b"".join(images))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])


if __name__ == "__main__":
    main()

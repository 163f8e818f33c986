#!/usr/bin/env python3
"""Draws the application logo (a rose rounded square holding a white folder)
and writes it as 8-bit RGBA PNG files at every size the program and the Linux
desktop use. Standard library only, so the icons can be rebuilt anywhere:

    python3 icons/make_icons.py

The shapes are described in a unit square and sampled 4 x 4 times per pixel,
so the small sizes stay smooth without a resampling step.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# Output file -> edge length in pixels.
TARGETS = {
    os.path.join(ROOT, "frontend", "logo.png"): 128,
    os.path.join(HERE, "16x16.png"): 16,
    os.path.join(HERE, "32x32.png"): 32,
    os.path.join(HERE, "128x128.png"): 128,
    os.path.join(HERE, "128x128@2x.png"): 256,
}

SAMPLES = 4

ROSE_LIGHT = (0xFB, 0x71, 0x85)
ROSE_DEEP = (0xF4, 0x3F, 0x5E)
WHITE = (0xFF, 0xFF, 0xFF)
FOLD = (0xFF, 0xE4, 0xE8)  # the folder's back part, a pale rose so the tab reads


def in_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    dx, dy = x - cx, y - cy
    return dx * dx + dy * dy <= r * r


def shade(x, y):
    """Colour and coverage of one sample point of the unit square."""
    if not in_round_rect(x, y, 0.0, 0.0, 1.0, 1.0, 0.22):
        return None
    # Front of the folder, then its back with the tab, then the square.
    if in_round_rect(x, y, 0.20, 0.40, 0.80, 0.76, 0.05):
        return WHITE
    if in_round_rect(x, y, 0.20, 0.28, 0.46, 0.46, 0.045) or \
            in_round_rect(x, y, 0.20, 0.34, 0.80, 0.50, 0.05):
        return FOLD
    t = (x + y) / 2.0
    return tuple(round(a + (b - a) * t) for a, b in zip(ROSE_LIGHT, ROSE_DEEP))


def render(size):
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits:
                row += bytes((round(r / hits), round(g / hits), round(b / hits), round(255 * hits / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    cache = {}
    for path, size in TARGETS.items():
        if size not in cache:
            cache[size] = png(size, render(size))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(cache[size])
        print("wrote %s (%dx%d)" % (os.path.relpath(path, ROOT), size, size))


if __name__ == "__main__":
    main()

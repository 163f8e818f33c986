#!/usr/bin/env python3
"""Draws the application logo (a rose rounded square holding a white folder)
and writes it as 8-bit RGBA PNG files at every size the program and the Linux
desktop use, and as the SVG that the icon theme's scalable folder takes.
Standard library only, so the icons can be rebuilt anywhere, byte for byte:

    python3 icons/make_icons.py

The shapes are described once, in a unit square: the PNGs sample them 4 x 4
times per pixel, so the small sizes stay smooth without a resampling step,
and the SVG draws the same rectangles.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The sizes of the hicolor theme that docks, menus and window lists ask
# for; icons/NxN.png each (the install puts them under the theme's name).
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)

# Output file -> edge length in pixels.
TARGETS = {os.path.join(ROOT, "frontend", "logo.png"): 128}
TARGETS.update({os.path.join(HERE, "%dx%d.png" % (n, n)): n for n in THEME_SIZES})
SVG = os.path.join(HERE, "scalable.svg")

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


# Rounded rectangles (x0, y0, x1, y1, corner radius), bottom to top.
SQUARE = (0.0, 0.0, 1.0, 1.0, 0.22)
BACK = ((0.20, 0.28, 0.46, 0.46, 0.045),  # the tab
        (0.20, 0.34, 0.80, 0.50, 0.05))
FRONT = (0.20, 0.40, 0.80, 0.76, 0.05)


def shade(x, y):
    """Colour and coverage of one sample point of the unit square."""
    if not in_round_rect(x, y, *SQUARE):
        return None
    # Front of the folder, then its back with the tab, then the square.
    if in_round_rect(x, y, *FRONT):
        return WHITE
    if any(in_round_rect(x, y, *r) for r in BACK):
        return FOLD
    # The gradient runs along the diagonal from the top left corner.
    t = (x + y) / 2.0
    return tuple(round(a + (b - a) * t) for a, b in zip(ROSE_LIGHT, ROSE_DEEP))


def svg():
    edge = 256  # user units: whole numbers for the common sizes

    def hexc(c):
        return "#%02x%02x%02x" % c

    def rect(r, fill):
        x0, y0, x1, y1, rad = (round(v * edge, 3) for v in r)
        return ('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>\n'
                % (x0, y0, x1 - x0, y1 - y0, rad, fill))

    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            % (edge, edge, edge, edge) +
            '  <defs>\n'
            '    <linearGradient id="rose" x1="0" y1="0" x2="1" y2="1">\n'
            '      <stop offset="0" stop-color="%s"/>\n'
            '      <stop offset="1" stop-color="%s"/>\n'
            '    </linearGradient>\n'
            '  </defs>\n' % (hexc(ROSE_LIGHT), hexc(ROSE_DEEP)) +
            rect(SQUARE, "url(#rose)") +
            "".join(rect(r, hexc(FOLD)) for r in BACK) +
            rect(FRONT, hexc(WHITE)) +
            '</svg>\n')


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
    with open(SVG, "w", encoding="ascii", newline="\n") as f:
        f.write(svg())
    print("wrote %s" % os.path.relpath(SVG, ROOT))


if __name__ == "__main__":
    main()

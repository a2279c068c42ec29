#!/usr/bin/env python3
"""Draws the program's logo, a 512x512 RGBA PNG: a clock face in the colours of
the built-in face, with a ring of lamps and two hands at ten past ten.

Run it once and commit the result; the build only embeds the PNG:
    python3 tools/make_logo.py assets/logo.png
Needs nothing beyond the Python standard library. Shapes are signed distance
functions with one-pixel analytic anti-aliasing, so the output is the same on
every machine.
"""

import math
import struct
import sys
import zlib

SIZE = 512
C = SIZE / 2

BACKGROUND = (0x20, 0x45, 0x45)
HOUR = (0xB0, 0xCB, 0x1F)
MINUTE = (0xA8, 0xD4, 0xAF)
SECOND = (0x66, 0xC3, 0xD0)
LIGHT = (0xE0, 0xE0, 0xE0)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, inner, outer):
    mid, half = (inner + outer) / 2, (outer - inner) / 2
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - mid) - half


def arc(cx, cy, inner, outer, start_deg, end_deg):
    """A ring from start to end (clockwise from twelve o'clock) with round ends."""
    mid, half = (inner + outer) / 2, (outer - inner) / 2
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + mid * math.sin(a), cy - mid * math.cos(a)) for a in (a0, a1)]

    def sdf(x, y):
        angle = math.atan2(x - cx, -(y - cy)) % (2 * math.pi)
        if a0 <= angle <= a1:
            return abs(math.hypot(x - cx, y - cy) - mid) - half
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - half

    return sdf


def capsule(x0, y0, x1, y1, r):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def sdf(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) - r

    return sdf


def hand(angle_deg, back, length, width):
    a = math.radians(angle_deg)
    sx, sy = math.sin(a), -math.cos(a)
    return capsule(C - sx * back, C - sy * back, C + sx * length, C + sy * length, width / 2)


def layers():
    """(shape, colour, bounding box) from the bottom up."""
    out = []

    def add(sdf, colour, box=(0, 0, SIZE, SIZE)):
        out.append((sdf, colour, box))

    def around(cx, cy, r):
        return (int(cx - r - 2), int(cy - r - 2), int(cx + r + 3), int(cy + r + 3))

    add(circle(C, C, 240), BACKGROUND, around(C, C, 240))
    # The seconds ring: a dim track and the part of the minute gone by.
    add(ring(C, C, 214, 232), mix(BACKGROUND, SECOND, 0.28), around(C, C, 232))
    add(arc(C, C, 214, 232, 0, 300), SECOND, around(C, C, 232))
    # Twelve lamps: the four large ones show the hour 10 in binary (12 and 6
    # lit), the small ones the five-minute steps gone by (two).
    for i in range(12):
        a = math.radians(i * 30)
        x, y = C + 178 * math.sin(a), C - 178 * math.cos(a)
        r = 15 if i % 3 == 0 else 10
        lit = i in (0, 6, 1, 2)
        add(circle(x, y, r), HOUR if lit else mix(BACKGROUND, HOUR, 0.22), around(x, y, r))
    add(hand(305, 0, 112, 24), HOUR, around(C, C, 120))
    add(hand(60, 30, 156, 15), MINUTE, around(C, C, 162))
    add(circle(C, C, 19), LIGHT, around(C, C, 19))
    add(circle(C, C, 7), BACKGROUND, around(C, C, 7))
    return out


def render():
    # Straight (not premultiplied) RGBA in floats, 0..1 alpha.
    rgb = [[0.0, 0.0, 0.0] for _ in range(SIZE * SIZE)]
    alpha = [0.0] * (SIZE * SIZE)
    for sdf, colour, (x0, y0, x1, y1) in layers():
        for y in range(max(0, y0), min(SIZE, y1)):
            row = y * SIZE
            for x in range(max(0, x0), min(SIZE, x1)):
                coverage = 0.5 - sdf(x + 0.5, y + 0.5)
                if coverage <= 0:
                    continue
                coverage = min(coverage, 1.0)
                i = row + x
                a = alpha[i]
                out_a = coverage + a * (1 - coverage)
                px = rgb[i]
                for k in range(3):
                    px[k] = (colour[k] * coverage + px[k] * a * (1 - coverage)) / out_a
                alpha[i] = out_a
    return rgb, alpha


def png(rgb, alpha):
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)  # no filter
        for x in range(SIZE):
            i = y * SIZE + x
            a = alpha[i]
            if a <= 0:
                raw += b"\0\0\0\0"
                continue
            raw += bytes(max(0, min(255, round(c))) for c in rgb[i])
            raw.append(max(0, min(255, round(a * 255))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_logo.py OUTPUT.png")
    with open(sys.argv[1], "wb") as f:
        f.write(png(*render()))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the artwork built into the program:

    assets/lumset.svg   the built-in face, a binary clock in a dark bezel
    assets/loading.svg  the loading indicator: three rings, two of them turning
    assets/badge.png    the wordmark under the face, 804x112 RGBA

Run it once and commit the results; the build only embeds them:
    python3 tools/make_artwork.py assets
Needs nothing beyond the Python standard library, and writes the same bytes on
every machine.

The face's clock works from its metadata block, so the drawing must keep what
the metadata names: the ids, the marker circles where the lamps and digits go,
the frame groups bitH_0 .. digitS_9 with their numbering, the row colours (the
tints move exactly these colours) and the canvas size. Everything else (bezel,
strips, connectors, labels, screws) is free artwork.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Numbers and small helpers

def num(value):
    """Shortest text of a number with at most two decimals."""
    text = f"{value:.2f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def pts(points):
    return " ".join(f"{num(x)},{num(y)}" for x, y in points)


def polygon_path(points):
    return "M" + " L".join(f"{num(x)} {num(y)}" for x, y in points) + " Z"


def rounded_rect_path(x, y, w, h, r):
    """A rounded rectangle as one closed subpath, clockwise."""
    r = min(r, w / 2, h / 2)
    return (f"M{num(x + r)} {num(y)} H{num(x + w - r)} A{num(r)} {num(r)} 0 0 1 {num(x + w)} {num(y + r)} "
            f"V{num(y + h - r)} A{num(r)} {num(r)} 0 0 1 {num(x + w - r)} {num(y + h)} "
            f"H{num(x + r)} A{num(r)} {num(r)} 0 0 1 {num(x)} {num(y + h - r)} "
            f"V{num(y + r)} A{num(r)} {num(r)} 0 0 1 {num(x + r)} {num(y)} Z")


# ---------------------------------------------------------------------------
# A squared stroke font for labels, drawn as filled outlines (no text
# elements, so no font is ever needed to show them). Glyphs live on a grid
# 4 wide and 6 high; each stroke is a band of constant width with square
# ends, and diagonal bands are clipped so that they end flush.

STROKE = 0.9   # stroke width in grid units
BOX = (-STROKE / 2, -STROKE / 2, 4 + STROKE / 2, 6 + STROKE / 2)

# A glyph: list of strokes; a stroke is (x0, y0, x1, y1) with an optional clip
# rectangle (left, top, right, bottom) for diagonals, and a width (4 unless
# given) for the advance.
def H(*strokes, width=4):
    return {"strokes": strokes, "width": width}


def poly(*points):
    """A polyline as its segments."""
    return [(a[0], a[1], b[0], b[1]) for a, b in zip(points, points[1:])]


GLYPHS = {
    "A": H(*poly((0, 6), (0, 0), (4, 0), (4, 6)), (0, 3, 4, 3)),
    "C": H(*poly((4, 0), (0, 0), (0, 6), (4, 6))),
    "E": H(*poly((4, 0), (0, 0), (0, 6), (4, 6)), (0, 3, 3, 3)),
    "H": H((0, 0, 0, 6), (4, 0, 4, 6), (0, 3, 4, 3)),
    "I": H((0, 0, 0, 6), width=0),
    "L": H(*poly((0, 0), (0, 6), (4, 6))),
    "M": H((0, 0, 0, 6), (4, 0, 4, 6), (0, 0, 2, 3.4, (BOX[0], BOX[1], 2, 6)),
           (4, 0, 2, 3.4, (2, BOX[1], BOX[2], 6))),
    "N": H((0, 0, 0, 6), (4, 0, 4, 6), (0, 0, 4, 6, BOX)),
    "R": H(*poly((0, 6), (0, 0), (4, 0), (4, 3), (0, 3)), (2, 3, 4, 6, (BOX[0], 3, BOX[2], BOX[3]))),
    "S": H(*poly((4, 0), (0, 0), (0, 3), (4, 3), (4, 6), (0, 6))),
    "T": H((0, 0, 4, 0), (2, 0, 2, 6)),
    "U": H(*poly((0, 0), (0, 6), (4, 6), (4, 0))),
    "V": H((0, 0, 2, 6, (BOX[0], BOX[1], 2, BOX[3])), (4, 0, 2, 6, (2, BOX[1], BOX[2], BOX[3]))),
    "1": H(*poly((0.6, 0), (2, 0), (2, 6)), width=2),
    "2": H(*poly((0, 0), (4, 0), (4, 3), (0, 3), (0, 6), (4, 6))),
    "3": H(*poly((0, 0), (4, 0), (4, 6), (0, 6)), (1, 3, 4, 3)),
    "4": H(*poly((0, 0), (0, 3), (4, 3)), (4, 0, 4, 6)),
    "6": H(*poly((4, 0), (0, 0), (0, 6), (4, 6), (4, 3), (0, 3))),
    "8": H(*poly((0, 0), (4, 0), (4, 6), (0, 6), (0, 0)), (0, 3, 4, 3)),
}


def clip_polygon(points, rect):
    """Sutherland-Hodgman clip of a convex polygon to a rectangle."""
    left, top, right, bottom = rect
    edges = [
        (lambda p: p[0] >= left, lambda a, b: (left, a[1] + (b[1] - a[1]) * (left - a[0]) / (b[0] - a[0]))),
        (lambda p: p[0] <= right, lambda a, b: (right, a[1] + (b[1] - a[1]) * (right - a[0]) / (b[0] - a[0]))),
        (lambda p: p[1] >= top, lambda a, b: (a[0] + (b[0] - a[0]) * (top - a[1]) / (b[1] - a[1]), top)),
        (lambda p: p[1] <= bottom, lambda a, b: (a[0] + (b[0] - a[0]) * (bottom - a[1]) / (b[1] - a[1]), bottom)),
    ]
    for inside, cross in edges:
        out = []
        for i, current in enumerate(points):
            previous = points[i - 1]
            if inside(current):
                if not inside(previous):
                    out.append(cross(previous, current))
                out.append(current)
            elif inside(previous):
                out.append(cross(previous, current))
        points = out
        if not points:
            break
    return points


def stroke_polygon(stroke):
    """The band of one stroke: square ends, or clipped ends for diagonals."""
    x0, y0, x1, y1 = stroke[:4]
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    nx, ny = -uy * STROKE / 2, ux * STROKE / 2
    if len(stroke) > 4:
        extend = STROKE * 2  # long enough to reach the clip in every direction
        clip = stroke[4]
    else:
        extend = STROKE / 2
        clip = None
    ax, ay = x0 - ux * extend, y0 - uy * extend
    bx, by = x1 + ux * extend, y1 + uy * extend
    quad = [(ax + nx, ay + ny), (bx + nx, by + ny), (bx - nx, by - ny), (ax - nx, ay - ny)]
    if clip:
        quad = clip_polygon(quad, clip)
    # One orientation for every band, so that the nonzero rule unites them.
    area = sum(p[0] * q[1] - q[0] * p[1] for p, q in zip(quad, quad[1:] + quad[:1]))
    return quad if area > 0 else quad[::-1]


def text_polygons(text, x, y, cap, tracking=1.6, anchor="middle"):
    """Polygons of a text whose cap height (strokes included) is `cap`, its
    baseline box starting at y (top); x is the left, middle or right end."""
    scale = cap / (6 + STROKE)
    advances = []
    for ch in text:
        width = 4 if ch == " " else GLYPHS[ch]["width"]
        advances.append((width + STROKE + tracking) * scale)
    total = sum(advances) - tracking * scale
    left = {"start": x, "middle": x - total / 2, "end": x - total}[anchor]
    polygons = []
    pen = left + STROKE / 2 * scale
    for ch, advance in zip(text, advances):
        if ch != " ":
            for stroke in GLYPHS[ch]["strokes"]:
                polygons.append([(pen + px * scale, y + (py + STROKE / 2) * scale) for px, py in stroke_polygon(stroke)])
        pen += advance
    return polygons


def text_path(text, x, y, cap, tracking=1.6, anchor="middle"):
    return " ".join(polygon_path(p) for p in text_polygons(text, x, y, cap, tracking, anchor))


# ---------------------------------------------------------------------------
# The built-in face

W, H_ = 22965.77, 10539.91
LAMP_X = [6011.3, 8199.94, 10388.57, 12577.2, 14765.83, 16954.46]
LAMP_Y = {"hour": 3161.89, "minute": 5269.96, "second": 7378.03}
DIGIT_X = [2906.44, 3325.84, 19639.92, 20059.32]
DIGIT_Y = {"hour": 3142.78, "minute": 5250.85, "second": 7358.93}
DIGIT_POSITIONS = ["tens_left", "ones_left", "tens_right", "ones_right"]
BITS = [32, 16, 8, 4, 2, 1]

ROWS = [
    # name, letter, colour, unlit gradient (centre, edge), frame centre y, label
    ("hour", "H", "#B0CB1F", ("#607023", "#43491E"), 12000, "HRS"),
    ("minute", "M", "#A8D4AF", ("#32633A", "#2F4534"), 13000, "MIN"),
    ("second", "S", "#66C3D0", ("#26565C", "#1D4247"), 14000, "SEC"),
]

GLASS = (873.96, 917.36, 21217.84, 8705.18)
LAMP_R = 222.51
HALO_R = 417
HALO_STOPS = [(0, 0.34), (0.53, 0.30), (0.88, 0.18), (0.97, 0.06), (1, 0)]

FRAME_DARK = "#2B2A29"
BORDER_GREY = "#898989"
STRIP_FILL = "#1C1B17"
ENGRAVE = "#5B5B5B"

# Seven segments in a box 100 x 170.
SEGMENTS = {
    "a": [(22, 6), (78, 6), (78, 20), (22, 20)],
    "b": [(80, 12), (92, 12), (92, 76), (80, 76)],
    "c": [(80, 94), (92, 94), (92, 158), (80, 158)],
    "d": [(22, 150), (78, 150), (78, 164), (22, 164)],
    "e": [(8, 94), (20, 94), (20, 158), (8, 158)],
    "f": [(8, 12), (20, 12), (20, 76), (8, 76)],
    "g": [(16, 87), (23, 80), (77, 80), (84, 87), (77, 94), (23, 94)],
}
LIT = ["abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"]
DIGIT_TRANSFORM = "translate(0 16000) scale(3.2941176)"
# Every digit sits on a faint cell of the same size, so that all ten frames
# trim to one width and a digit never shifts when it changes; the glow is
# clipped a little inside the cell so that it never decides the trimmed edge.
DIGIT_CELL = (-12, -10, 124, 190)
GLOW_CLIP = (-8, -6, 116, 182)


def defs():
    out = ["  <defs>"]
    out.append('    <linearGradient id="bezel_sheen" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#FFFFFF" stop-opacity="0.28"/>'
               '<stop offset="0.5" stop-color="#FFFFFF" stop-opacity="0"/>'
               '<stop offset="1" stop-color="#000000" stop-opacity="0.3"/></linearGradient>')
    out.append('    <linearGradient id="frame_shade" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#FFFFFF" stop-opacity="0.05"/>'
               '<stop offset="1" stop-color="#000000" stop-opacity="0.12"/></linearGradient>')
    out.append('    <linearGradient id="glass_sheen" x1="0" y1="0" x2="0" y2="1">'
               '<stop offset="0" stop-color="#FFFFFF" stop-opacity="0.07"/>'
               '<stop offset="1" stop-color="#FFFFFF" stop-opacity="0"/></linearGradient>')
    out.append('    <radialGradient id="screw_head" cx="0.4" cy="0.35" r="0.7">'
               '<stop offset="0" stop-color="#B4B4B4"/><stop offset="1" stop-color="#5B5B5B"/></radialGradient>')
    for name, letter, colour, (centre, edge), frame_y, _ in ROWS:
        out.append(f'    <radialGradient id="lamp_off_{letter}" cx="0.5" cy="0.66" r="0.62">'
                   f'<stop offset="0" stop-color="{centre}"/><stop offset="1" stop-color="{edge}"/></radialGradient>')
        out.append(f'    <radialGradient id="lamp_gloss_{letter}" cx="0.5" cy="0.15" r="0.8">'
                   f'<stop offset="0" stop-color="{colour}" stop-opacity="0.35"/>'
                   f'<stop offset="1" stop-color="{colour}" stop-opacity="0.1"/></radialGradient>')
        stops = "".join(f'<stop offset="{num(o)}" stop-color="{colour}" stop-opacity="{num(a)}"/>'
                        for o, a in HALO_STOPS)
        out.append(f'    <radialGradient id="lamp_halo_{letter}" gradientUnits="userSpaceOnUse" '
                   f'cx="0" cy="{frame_y}" r="{HALO_R}">{stops}</radialGradient>')
    out.append('    <filter id="digit_glow" x="-60%" y="-60%" width="220%" height="220%">'
               '<feGaussianBlur stdDeviation="14"/></filter>')
    x, y, w, h = GLOW_CLIP
    out.append(f'    <clipPath id="digit_glow_clip"><rect x="{x}" y="{y}" width="{w}" height="{h}"/></clipPath>')
    out.append("  </defs>")
    return out


def screw(cx, cy):
    r = 140
    slot = [(cx - 96, cy - 18), (cx + 96, cy - 18), (cx + 96, cy + 18), (cx - 96, cy + 18)]
    return (f'      <circle cx="{num(cx)}" cy="{num(cy)}" r="{r}" fill="url(#screw_head)" '
            f'stroke="#1C1B17" stroke-width="14"/>\n'
            f'      <path d="{polygon_path(slot)}" fill="#2B2A29" transform="rotate(-35 {num(cx)} {num(cy)})"/>')


def static_drawing():
    gx, gy, gw, gh = GLASS
    inset = 110
    out = ['  <g id="lumset_bezel">']
    # The grey border and the dark frame are rings: an outline with a hole.
    outer = rounded_rect_path(0, 0, W, H_, 720)
    inner = rounded_rect_path(inset, inset, W - 2 * inset, H_ - 2 * inset, 720 - inset)
    hole = rounded_rect_path(gx + 30, gy + 30, gw - 60, gh - 60, 140)
    out.append(f'    <path id="lumset_border" d="{outer} {inner}" fill="{BORDER_GREY}"/>')
    out.append(f'    <path d="{outer} {inner}" fill="url(#bezel_sheen)"/>')
    out.append(f'    <path id="lumset_frame" d="{inner} {hole}" fill="{FRAME_DARK}"/>')
    out.append(f'    <path d="{inner} {hole}" fill="url(#frame_shade)"/>')
    out.append(f'    <rect id="glass" x="{num(gx)}" y="{num(gy)}" width="{num(gw)}" height="{num(gh)}" '
               f'rx="160" fill="#204545"/>')
    out.append(f'    <rect x="{num(gx)}" y="{num(gy)}" width="{num(gw)}" height="{num(gh / 2)}" rx="160" '
               f'fill="url(#glass_sheen)"/>')
    out.append(f'    <rect x="{num(gx + 20)}" y="{num(gy + 20)}" width="{num(gw - 40)}" height="{num(gh - 40)}" '
               f'rx="150" fill="none" stroke="#10201F" stroke-opacity="0.55" stroke-width="40"/>')
    # Screws in the frame's corners.
    out.append('    <g id="lumset_screws">')
    for cx, cy in [(470, 470), (W - 470, 470), (470, H_ - 470), (W - 470, H_ - 470)]:
        out.append(screw(cx, cy))
    out.append("    </g>")
    # The strips behind the rows.
    strip_x, strip_h = 2250, 1280
    for name, letter, *_ in ROWS:
        y = LAMP_Y[name]
        rid = ' id="seconds_strip"' if name == "second" else f' id="{name}s_strip"'
        out.append(f'    <rect{rid} x="{strip_x}" y="{num(y - strip_h / 2)}" width="{num(W - 2 * strip_x)}" '
                   f'height="{strip_h}" rx="{strip_h // 2}" fill="{STRIP_FILL}" stroke="{FRAME_DARK}" '
                   f'stroke-width="40"/>')
    # Connectors between the lamps: a grey rail with a dark groove.
    for name, *_ in ROWS:
        y = LAMP_Y[name]
        gid = "seconds_connectors" if name == "second" else f"{name}s_connectors"
        out.append(f'    <g id="{gid}" stroke-linecap="round">')
        for a, b in zip(LAMP_X, LAMP_X[1:]):
            x0, x1 = a + 500, b - 500
            out.append(f'      <line x1="{num(x0)}" y1="{num(y)}" x2="{num(x1)}" y2="{num(y)}" '
                       f'stroke="{ENGRAVE}" stroke-width="64"/>')
            out.append(f'      <line x1="{num(x0)}" y1="{num(y)}" x2="{num(x1)}" y2="{num(y)}" '
                       f'stroke="{STRIP_FILL}" stroke-width="26"/>')
        out.append("    </g>")
    # Labels at both ends of every row, the bit weights over the top row and
    # the face's name in the lower frame, all outlines of the stroke font.
    out.append('    <g id="lumset_labels" fill="' + ENGRAVE + '" fill-rule="nonzero">')
    label_x = [(DIGIT_X[1] + 205 + LAMP_X[0] - HALO_R) / 2, (LAMP_X[-1] + HALO_R + DIGIT_X[2] - 205) / 2]
    for name, letter, colour, _, _, label in ROWS:
        y = LAMP_Y[name]
        for side, x in zip(("left", "right"), label_x):
            lid = f"seconds_label_{side}" if name == "second" else f"{name}s_label_{side}"
            out.append(f'      <path id="{lid}" d="{text_path(label, x, y - 160, 320, tracking=1.9)}"/>')
    weights_y = LAMP_Y["hour"] - 640 - 120 - 260
    for bit, x in zip(BITS, LAMP_X):
        out.append(f'      <path id="weight_{bit}" d="{text_path(str(bit), x, weights_y, 260, tracking=1.4)}"/>')
    name_y = (GLASS[1] + GLASS[3] + H_ - inset) / 2 - 135
    out.append(f'      <path id="lumset_name" d="{text_path("LUMSET", W / 2, name_y, 270, tracking=4.5)}"/>')
    out.append("    </g>")
    out.append(f'    <rect id="seconds_cover" x="700" y="6630" width="21560" height="1450" fill="{FRAME_DARK}"/>')
    out.append("  </g>")
    return out


def markers():
    out = ['  <g id="lumset_markers">']
    for name, *_ in ROWS:
        for bit, x in zip(BITS, LAMP_X):
            out.append(f'    <circle id="{name}_bit{bit}_at" cx="{num(x)}" cy="{num(LAMP_Y[name])}" r="1" fill="lime"/>')
    for name, *_ in ROWS:
        for position, x in zip(DIGIT_POSITIONS, DIGIT_X):
            out.append(f'    <circle id="{name}_{position}_at" cx="{num(x)}" cy="{num(DIGIT_Y[name])}" r="1" '
                       f'fill="lime"/>')
    out.append("  </g>")
    return out


def lamp_frames(letter, colour, frame_y):
    gloss = (f"M{-150} {num(frame_y - 60)} C{-150} {num(frame_y - 150)} {-80} {num(frame_y - 196)} 0 "
             f"{num(frame_y - 196)} C80 {num(frame_y - 196)} 150 {num(frame_y - 150)} 150 {num(frame_y - 60)} "
             f"C150 {num(frame_y - 30)} 80 {num(frame_y - 12)} 0 {num(frame_y - 12)} "
             f"C{-80} {num(frame_y - 12)} {-150} {num(frame_y - 30)} {-150} {num(frame_y - 60)} Z")
    unlit = [f'<circle cx="0" cy="{frame_y}" r="{LAMP_R}" fill="url(#lamp_off_{letter})"/>',
             f'<path d="{gloss}" fill="url(#lamp_gloss_{letter})"/>']
    lit = unlit + [f'<circle cx="0" cy="{frame_y}" r="{HALO_R}" fill="url(#lamp_halo_{letter})"/>',
                   f'<circle cx="0" cy="{frame_y}" r="{LAMP_R}" fill="{colour}"/>']
    out = [f'  <g id="lamps{letter}">']
    for n in range(10):
        shapes = lit if n == 1 else unlit
        out.append(f'    <g id="bit{letter}_{n}">' + "".join(shapes) + "</g>")
    out.append("  </g>")
    return out


def digit_frames(letter, colour):
    cx, cy, cw, ch = DIGIT_CELL
    out = [f'  <g id="digits{letter}">']
    for n in range(10):
        segments = []
        for name, points in SEGMENTS.items():
            opacity = "" if name in LIT[n] else ' fill-opacity="0.08"'
            segments.append(f'<path d="{polygon_path(points)}" fill="{colour}"{opacity}/>')
        body = "".join(segments)
        out.append(f'    <g id="digit{letter}_{n}" transform="{DIGIT_TRANSFORM}">'
                   f'<rect x="{cx}" y="{cy}" width="{cw}" height="{ch}" rx="9" fill="{colour}" fill-opacity="0.075"/>'
                   f'<g clip-path="url(#digit_glow_clip)"><g opacity="0.7" filter="url(#digit_glow)">{body}</g></g>'
                   f'{body}</g>')
    out.append("  </g>")
    return out


def metadata():
    seconds_ids = ("second_bit32 second_bit16 second_bit8 second_bit4 second_bit2 second_bit1 "
                   "second_tens_left second_ones_left second_tens_right second_ones_right seconds_strip "
                   "seconds_label_left seconds_label_right seconds_connectors seconds_tick_left seconds_tick_right")
    out = ["  <metadata>", '    <tavrin size="$size">']
    for name, value in [("size", "90"), ("hourcolor", "#B0CB1F"), ("minutecolor", "#A8D4AF"),
                        ("secondcolor", "#66C3D0"), ("backgroundcolor", "#101416"), ("seconds", "true")]:
        out.append(f'      <option name="{name}" value="{value}"/>')
    out.append(f'      <show id="{seconds_ids}" value="$seconds"/>')
    out.append('      <show id="seconds_cover" value="not $seconds"/>')
    for name, letter, colour, *_ in ROWS:
        out.append(f'      <tint id="lamps{letter} digits{letter}" from="{colour}" value="${name}color"/>')
    for name, letter, *_ in ROWS:
        for bit in BITS:
            out.append(f'      <sprite id="{name}_bit{bit}" value="${name} / {bit} % 2" glyphs="bit{letter}" '
                       f'at="{name}_bit{bit}_at" fade="300"/>')
    for name, letter, *_ in ROWS:
        for position in DIGIT_POSITIONS:
            value = f"${name} / 10" if position.startswith("tens") else f"${name} % 10"
            out.append(f'      <sprite id="{name}_{position}" value="{value}" glyphs="digit{letter}" '
                       f'at="{name}_{position}_at" fade="150"/>')
    out.append("    </tavrin>")
    out.append("  </metadata>")
    return out


def lumset_svg():
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             "<!-- Lumset: a binary clock. Drawn by tools/make_artwork.py; the clock works from the metadata"
             " block at the end. -->",
             f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
             f'width="{num(W)}" height="{num(H_)}" viewBox="0 0 {num(W)} {num(H_)}" '
             f'style="fill-rule:evenodd;clip-rule:evenodd">']
    lines += defs()
    lines += static_drawing()
    lines += markers()
    for name, letter, colour, _, frame_y, _ in ROWS:
        lines += lamp_frames(letter, colour, frame_y)
    for name, letter, colour, *_ in ROWS:
        lines += digit_frames(letter, colour)
    lines += metadata()
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The loading drawing: three rings about (650, 650)

LOADING_CENTRE = 650
RING_WIDTH = 29


def circle_point(cx, cy, r, angle):
    return (cx + r * math.sin(math.radians(angle)), cy - r * math.cos(math.radians(angle)))


def arc_points(cx, cy, r, a0, a1, steps):
    """Points on a circle from angle a0 to a1 (degrees, clockwise from 12 o'clock)."""
    return [(cx + r * math.sin(math.radians(a0 + (a1 - a0) * i / steps)),
             cy - r * math.cos(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]


def ring_arc_path(outer, start, end):
    """An arc of a ring `RING_WIDTH` thick from start to end degrees with round
    ends, as one closed path of SVG arcs."""
    c = LOADING_CENTRE
    inner = outer - RING_WIDTH
    cap = RING_WIDTH / 2
    (ox0, oy0), (ox1, oy1) = arc_points(c, c, outer, start, end, 1)
    (ix0, iy0), (ix1, iy1) = arc_points(c, c, inner, start, end, 1)
    large = 1 if end - start > 180 else 0
    return (f"M{num(ox0)} {num(oy0)} A{num(outer)} {num(outer)} 0 {large} 1 {num(ox1)} {num(oy1)} "
            f"A{num(cap)} {num(cap)} 0 0 1 {num(ix1)} {num(iy1)} "
            f"A{num(inner)} {num(inner)} 0 {large} 0 {num(ix0)} {num(iy0)} "
            f"A{num(cap)} {num(cap)} 0 0 1 {num(ox0)} {num(oy0)} Z")


LOADING_RINGS = [
    # outer radius, colour, start, end (degrees clockwise from 12 o'clock), turning
    (115, "#00C0E8", 135, 405, None),       # the C, open to the right
    (159, "#0F98B7", 20, 290, "{MIDDLE}"),  # open over a quarter
    (202, "#1C7592", 200, 470, "{OUTER}"),  # open over a quarter, the gap opposite
]


def loading_svg():
    c = LOADING_CENTRE
    by_radius = {r: (colour, a0, a1, turn) for r, colour, a0, a1, turn in LOADING_RINGS}
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1300 1300" '
             'style="fill-rule:evenodd;clip-rule:evenodd">']
    for r in (159, 115, 202):
        colour, a0, a1, turn = by_radius[r]
        path = f'<path d="{ring_arc_path(r, a0, a1)}" fill="{colour}"/>'
        if turn:
            lines.append(f'  <g transform="rotate({turn} {c} {c})">{path}</g>')
        else:
            lines.append(f"  {path}")
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# The badge: the three rings and the wordmark, rasterised here with exact
# horizontal coverage and 16 sub-scanlines per pixel row.

BADGE_W, BADGE_H = 804, 112
SUB = 16


def rasterize(polygons, width, height):
    """Coverage 0..1 per pixel of polygons filled with the nonzero rule."""
    edges = []
    for polygon in polygons:
        for (x0, y0), (x1, y1) in zip(polygon, polygon[1:] + polygon[:1]):
            if y0 != y1:
                edges.append((x0, y0, x1, y1, 1 if y1 > y0 else -1))
    coverage = [0.0] * (width * height)
    for row in range(height):
        line = [0.0] * (width + 2)
        for sub in range(SUB):
            y = row + (sub + 0.5) / SUB
            crossings = []
            for x0, y0, x1, y1, winding in edges:
                if (y0 <= y < y1) or (y1 <= y < y0):
                    crossings.append((x0 + (y - y0) * (x1 - x0) / (y1 - y0), winding))
            crossings.sort()
            wind = 0
            for i, (x, w) in enumerate(crossings):
                before = wind
                wind += w
                if before == 0 and wind != 0:
                    start = x
                elif before != 0 and wind == 0:
                    add_span(line, start, x, width)
        base = row * width
        for x in range(width):
            coverage[base + x] = min(1.0, line[x] / SUB)
    return coverage


def add_span(line, x0, x1, width):
    x0, x1 = max(0.0, x0), min(float(width), x1)
    if x1 <= x0:
        return
    i0, i1 = int(x0), int(x1)
    if i0 == i1:
        line[i0] += x1 - x0
        return
    line[i0] += i0 + 1 - x0
    for i in range(i0 + 1, i1):
        line[i] += 1.0
    if i1 < width:
        line[i1] += x1 - i1


def ring_polygon(cx, cy, outer, width, a0, a1):
    """A ring arc with round ends as one polygon."""
    inner = outer - width
    mid = outer - width / 2
    steps = max(8, int(abs(a1 - a0) / 3))
    outline = arc_points(cx, cy, outer, a0, a1, steps)
    end = circle_point(cx, cy, mid, a1)
    direction = math.radians(a1)
    for i in range(1, 12):
        t = math.pi * i / 12
        # around the end cap, from the outer edge to the inner edge
        ang = direction + t
        outline.append((end[0] + width / 2 * math.sin(ang), end[1] - width / 2 * math.cos(ang)))
    outline += arc_points(cx, cy, inner, a1, a0, steps)
    start = circle_point(cx, cy, mid, a0)
    direction = math.radians(a0)
    for i in range(1, 12):
        ang = direction + math.pi + math.pi * i / 12
        outline.append((start[0] + width / 2 * math.sin(ang), start[1] - width / 2 * math.cos(ang)))
    return outline


def badge_png():
    layers = []
    # The mark: the loading rings at rest, 104 pixels across.
    scale = 52 / 202
    mark_x = 163
    cy = BADGE_H / 2
    for outer, colour, a0, a1, _ in LOADING_RINGS:
        rgb = tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))
        layers.append(([ring_polygon(mark_x, cy, outer * scale, RING_WIDTH * scale, a0, a1)], rgb, 1.0))
    # The wordmark.
    text = text_polygons("TAVRIN", 483, cy - 34, 68, tracking=3.2, anchor="middle")
    layers.append((text, (0xD4, 0xDC, 0xDE), 0.92))
    pixels = bytearray(BADGE_W * BADGE_H * 4)
    for polygons, rgb, alpha in layers:
        coverage = rasterize(polygons, BADGE_W, BADGE_H)
        for i, c in enumerate(coverage):
            if c <= 0:
                continue
            a = c * alpha
            p = i * 4
            da = pixels[p + 3] / 255
            oa = a + da * (1 - a)
            for k in range(3):
                src = rgb[k] * a
                dst = pixels[p + k] * da * (1 - a)
                pixels[p + k] = round((src + dst) / oa) if oa > 0 else 0
            pixels[p + 3] = round(oa * 255)
    return encode_png(BADGE_W, BADGE_H, pixels)


def encode_png(width, height, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_artwork.py ASSETS_DIR")
    root = sys.argv[1]
    with open(os.path.join(root, "lumset.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(lumset_svg())
    with open(os.path.join(root, "loading.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(loading_svg())
    with open(os.path.join(root, "badge.png"), "wb") as f:
        f.write(badge_png())


if __name__ == "__main__":
    main()

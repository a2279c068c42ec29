#!/usr/bin/env python3
"""Small drawings with edge values for the svg_library target, and a runner that feeds them to it.

    fuzz/generate_svg_library.py generate --count 10000 --seed 1 --out DIR
    fuzz/generate_svg_library.py run --target build-fuzz/fuzz/fuzz_svg_library --out FINDINGS DIR...
    fuzz/generate_svg_library.py reduce --target build-fuzz/fuzz/fuzz_svg_library FILE

`generate` writes DIR/d<seed>_<n>.svg: each drawing uses one to three of the features the SVG
library supports (shapes, text, use and symbol, markers, patterns, gradients, masks, clip paths,
switch, images, nested svg, style sheets, every filter primitive) with edge values: zero,
negative, huge, tiny, not a number, percentages and units, empty regions, big orders, odd
transforms and short chains of references. A comment at the top names the features. The same
seed writes the same drawings.

`run` feeds the files to the target (the libFuzzer binary, or the replay binary of the
sanitize build) in batches, each process with a time limit and libFuzzer's memory limits.
An input that ends its process by a signal, an abort, a sanitizer report, the memory limit or
the time limit is copied to FINDINGS/<kind>/ with its output beside it (.log), and the batch
goes on after it. The runs are summed up at the end, grouped by the first line that names a
cause (a panic message, a sanitizer's error line).

`reduce` removes elements, attributes and list items of one drawing while the target still ends
for the same cause, and prints the smaller drawing.
"""

import argparse
import base64
import collections
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# ---------------------------------------------------------------------------------------------
# Edge values

NUMBERS = ["0", "-0", "-1", "1", "0.5", "2", "7", "-7.5", "1e-9", "1e-38", "1e-300", "1e38", "-1e38", "3.4e38",
           "1e308", "NaN", "nan", "inf", "-inf", "1e", "+.5", ".", "", " ", "99999999", "2147483647",
           "4294967296", "-2147483648", "0.0001", "65536", "1e6", "1e7", "12abc", "0x10"]
UNITS = ["", "", "", "%", "px", "em", "ex", "in", "cm", "mm", "pt", "pc"]
SMALL = ["0", "1", "2", "3", "5", "10", "20", "40", "0.5", "0.01"]
TRANSFORMS = ["", "", "scale(0)", "scale(1e-30)", "scale(1e30)", "scale(-1)", "scale(3000)", "scale(0.001)",
              "rotate(90)", "rotate(NaN)", "rotate(45 1e30 1e30)", "skewX(90)", "skewY(89.999)",
              "matrix(0 0 0 0 0 0)", "matrix(1 0 0 1 1e30 1e30)", "translate(-1e38)", "matrix(1e-20 0 0 1e20 0 0)",
              "scale(1 0)", "matrix(1 1 1 1 0 0)", "translate(10 10) scale(2) rotate(30)", "matrix(NaN 0 0 1 0 0)",
              "scale(1e-7)", "scale(1e7)"]
COLORS = ["red", "#000", "#fff", "none", "currentColor", "transparent", "rgb(300,-5,20)", "rgba(0,0,255,2)",
          "hsl(120,100%,50%)", "inherit", "#12", "url(#nothing)", "url(#nothing) blue", "context-fill"]
PAR = ["none", "xMidYMid", "xMinYMin slice", "xMaxYMax meet", "bogus", "defer xMidYMid", ""]
LANGS = ["en", "en-US", "de", "fr-CA", "zh-Hant-TW", "*", "", "i-klingon", "sgn-BE-FR", "en-GB-oed", "x", "1",
         "abcdefghi", "en--US", "-", "en-", "qaa", "und", "zh-min-nan"]
FONT_FAMILIES = ["sans-serif", "serif", "monospace", "cursive", "fantasy", "Nonexistent", "'DejaVu Sans'", "",
                 "Liberation Serif, serif", "system-ui"]
TEXTS = ["12", "tavrin", "", " ", "\u0645\u0631\u062d\u0628\u0627", "\u05e9\u05dc\u05d5\u05dd abc",
         "a\u0301\u0302\u0303", "\U0001F600", "\u200f\u202e12\u202c", "\ufeff", "W" * 40, "\u0e01\u0e34\u0e4a",
         "\u0915\u094d\u0937", "&#x0301;", "&#xFFFF;", "x\ty\nz"]


def num(rng):
    return rng.choice(NUMBERS)


def length(rng):
    if rng.random() < 0.4:
        return rng.choice(SMALL) + rng.choice(UNITS)
    return num(rng) + rng.choice(UNITS)


def coord(rng):
    return rng.choice(SMALL) if rng.random() < 0.6 else length(rng)


def numlist(rng, n):
    return " ".join(rng.choice(SMALL) if rng.random() < 0.7 else num(rng) for _ in range(n))


def transform(rng):
    return rng.choice(TRANSFORMS)


def attr(name, value):
    if value is None:
        return ""
    return f' {name}="{value}"'


def maybe(rng, name, value, p=0.5):
    return attr(name, value) if rng.random() < p else ""


def tiny_png(width, height, rng):
    raw = b"".join(b"\0" + bytes([rng.randrange(256) for _ in range(4)]) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


# ---------------------------------------------------------------------------------------------
# Features: each adds to the drawing's defs and body and gives the ids it made paintable.


class Drawing:
    def __init__(self, rng):
        self.rng = rng
        self.defs = []
        self.body = []
        self.style = []
        self.count = 0
        self.features = []

    def new_id(self, stem):
        self.count += 1
        return f"{stem}{self.count}"

    def paint(self, rng):
        """A paint for fill or stroke: a colour, or a paint server made here."""
        r = rng.random()
        if r < 0.6:
            return rng.choice(COLORS)
        if r < 0.8:
            return f"url(#{gradient(self, rng)})"
        return f"url(#{pattern(self, rng, depth=1)})"


def shape_markup(d, rng, id_=None):
    id_ = id_ or d.new_id("s")
    kind = rng.choice(["rect", "circle", "ellipse", "line", "polyline", "polygon", "path"])
    common = attr("id", id_) + maybe(rng, "fill", d.paint(rng) if rng.random() < 0.3 else rng.choice(COLORS), 0.7)
    common += maybe(rng, "stroke", rng.choice(COLORS), 0.5) + maybe(rng, "stroke-width", length(rng), 0.4)
    common += maybe(rng, "transform", transform(rng), 0.3) + maybe(rng, "opacity", num(rng), 0.15)
    if kind == "rect":
        geo = attr("x", coord(rng)) + attr("y", coord(rng)) + attr("width", coord(rng)) + attr("height", coord(rng))
        geo += maybe(rng, "rx", coord(rng), 0.3) + maybe(rng, "ry", coord(rng), 0.3)
    elif kind == "circle":
        geo = attr("cx", coord(rng)) + attr("cy", coord(rng)) + attr("r", coord(rng))
    elif kind == "ellipse":
        geo = attr("cx", coord(rng)) + attr("cy", coord(rng)) + attr("rx", coord(rng)) + attr("ry", coord(rng))
    elif kind == "line":
        geo = "".join(attr(a, coord(rng)) for a in ("x1", "y1", "x2", "y2"))
    elif kind in ("polyline", "polygon"):
        n = rng.choice([0, 1, 2, 3, 5, 50])
        geo = attr("points", " ".join(f"{coord(rng)},{coord(rng)}" for _ in range(n)))
    else:
        geo = attr("d", path_data(rng))
    return f"<{kind}{common}{geo}/>", id_


def path_data(rng):
    parts = ["M", coord(rng), coord(rng)]
    for _ in range(rng.choice([0, 1, 3, 8])):
        c = rng.choice("LlHhVvCcSsQqTtAaZz")
        args = {"L": 2, "H": 1, "V": 1, "C": 6, "S": 4, "Q": 4, "T": 2, "A": 7, "Z": 0}[c.upper()]
        if c.upper() == "A":
            vals = [coord(rng), coord(rng), num(rng), rng.choice(["0", "1", "2"]), rng.choice(["0", "1"]),
                    coord(rng), coord(rng)]
        else:
            vals = [coord(rng) for _ in range(args)]
        parts += [c] + vals
    if rng.random() < 0.1:
        parts.append(rng.choice(["M", "1e", "Z Z Z", "L 1", "m 0 0 z m 0 0 z"]))
    return " ".join(parts)


def shapes(d, rng):
    for _ in range(rng.choice([1, 2, 3])):
        markup, _ = shape_markup(d, rng)
        d.body.append(markup)


def strokes(d, rng):
    markup, id_ = shape_markup(d, rng)
    extra = attr("stroke", rng.choice(["#000", d.paint(rng)])) + attr("stroke-width", length(rng))
    extra += maybe(rng, "stroke-dasharray", rng.choice(["0", "0 0", "1e-9", "-1 2", "5,5", "1e-30 1e-30",
                                                        "1 2 3", "100%", "none", "NaN"]), 0.8)
    extra += maybe(rng, "stroke-dashoffset", length(rng), 0.4)
    extra += maybe(rng, "stroke-linejoin", rng.choice(["miter", "round", "bevel", "arcs", "miter-clip"]), 0.5)
    extra += maybe(rng, "stroke-linecap", rng.choice(["butt", "round", "square"]), 0.5)
    extra += maybe(rng, "stroke-miterlimit", num(rng), 0.4)
    extra += maybe(rng, "vector-effect", "non-scaling-stroke", 0.2)
    extra += maybe(rng, "paint-order", rng.choice(["stroke", "markers fill", "normal", "bogus"]), 0.3)
    d.body.append(markup.replace("/>", extra + "/>", 1))


def text(d, rng):
    id_ = d.new_id("t")
    a = attr("id", id_) + attr("x", numlist(rng, rng.choice([1, 1, 3]))) + attr("y", numlist(rng, 1))
    # Font sizes up to a hundred thousand on the device; far larger ones are a known fault.
    a += maybe(rng, "font-size", rng.choice(["0", "-5", "1e-9", "0.01", "12", "200%", "3em", "1000", "100000",
                                             "smaller", "xx-large", "NaN", "1e-30"]), 0.7)
    a += maybe(rng, "font-family", rng.choice(FONT_FAMILIES), 0.5)
    a += maybe(rng, "font-weight", rng.choice(["bold", "100", "1000", "0", "bolder", "-1"]), 0.3)
    a += maybe(rng, "font-style", rng.choice(["italic", "oblique", "oblique 90deg"]), 0.2)
    a += maybe(rng, "font-stretch", rng.choice(["condensed", "200%", "-1%"]), 0.2)
    a += maybe(rng, "font-variant", rng.choice(["small-caps", "normal"]), 0.2)
    a += maybe(rng, "letter-spacing", length(rng), 0.3) + maybe(rng, "word-spacing", length(rng), 0.3)
    a += maybe(rng, "dx", numlist(rng, rng.choice([1, 4, 30])), 0.3)
    a += maybe(rng, "dy", numlist(rng, rng.choice([1, 4, 30])), 0.3)
    a += maybe(rng, "rotate", numlist(rng, rng.choice([1, 4])), 0.3)
    a += maybe(rng, "textLength", length(rng), 0.3)
    a += maybe(rng, "lengthAdjust", rng.choice(["spacing", "spacingAndGlyphs", "bogus"]), 0.2)
    a += maybe(rng, "text-anchor", rng.choice(["start", "middle", "end"]), 0.3)
    a += maybe(rng, "direction", rng.choice(["rtl", "ltr"]), 0.3)
    a += maybe(rng, "unicode-bidi", rng.choice(["embed", "bidi-override", "isolate", "plaintext"]), 0.3)
    a += maybe(rng, "writing-mode", rng.choice(["tb", "vertical-rl", "tb-rl", "lr", "sideways-lr"]), 0.3)
    a += maybe(rng, "baseline-shift", rng.choice(["super", "sub", "1e30", "-50%", "NaN"]), 0.2)
    a += maybe(rng, "dominant-baseline", rng.choice(["central", "hanging", "mathematical"]), 0.2)
    a += maybe(rng, "text-decoration", rng.choice(["underline", "line-through overline", "blink"]), 0.2)
    a += maybe(rng, "xml:space", rng.choice(["preserve", "default"]), 0.2)
    a += maybe(rng, "xml:lang", rng.choice(LANGS), 0.2)
    a += maybe(rng, "transform", transform(rng), 0.3)
    a += maybe(rng, "stroke", rng.choice(COLORS), 0.2) + maybe(rng, "fill", d.paint(rng), 0.3)
    content = rng.choice(TEXTS)
    r = rng.random()
    if r < 0.35:
        tid = d.new_id("ts")
        inner = attr("id", tid) + maybe(rng, "dx", numlist(rng, 2), 0.5) + maybe(rng, "dy", numlist(rng, 2), 0.5)
        inner += maybe(rng, "font-size", rng.choice(["0", "50%", "1e-9", "40", "-1"]), 0.4)
        inner += maybe(rng, "baseline-shift", rng.choice(["super", "1e30", "-1e30"]), 0.3)
        inner += maybe(rng, "x", numlist(rng, 2), 0.3) + maybe(rng, "rotate", numlist(rng, 3), 0.3)
        content += f"<tspan{inner}>{rng.choice(TEXTS)}</tspan>{rng.choice(TEXTS)}"
    elif r < 0.65:
        pid = d.new_id("tp")
        target = rng.choice(["path", "path", "rect", "missing", "self"])
        if target == "path":
            d.defs.append(f'<path id="{pid}" d="{path_data(rng)}"/>')
        elif target == "rect":
            d.defs.append(f'<rect id="{pid}" width="{coord(rng)}" height="{coord(rng)}"/>')
        href = {"path": pid, "rect": pid, "missing": "nowhere", "self": id_}[target]
        tp = attr("href", "#" + href) + maybe(rng, "startOffset", length(rng), 0.6)
        tp += maybe(rng, "method", rng.choice(["align", "stretch"]), 0.2)
        tp += maybe(rng, "side", rng.choice(["left", "right"]), 0.3)
        tp += maybe(rng, "spacing", rng.choice(["auto", "exact"]), 0.2)
        tp += maybe(rng, "textLength", length(rng), 0.2)
        content = f"<textPath{tp}>{content}</textPath>"
    d.body.append(f"<text{a}>{content}</text>")


def use_symbol(d, rng):
    sid = d.new_id("sym")
    inner, _ = shape_markup(d, rng)
    sa = attr("id", sid) + maybe(rng, "viewBox", rng.choice(["0 0 10 10", "0 0 0 10", "0 0 -10 10", "0 0 1e-30 1e-30",
                                                               "0 0 1e30 1e30", "NaN 0 1 1", "1 2 3"]), 0.6)
    sa += maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.3)
    sa += maybe(rng, "x", coord(rng), 0.2) + maybe(rng, "width", coord(rng), 0.2)
    sa += maybe(rng, "overflow", rng.choice(["visible", "hidden", "auto"]), 0.3)
    d.defs.append(f"<symbol{sa}>{inner}</symbol>")
    target = sid
    # A short chain of uses (deep ones are a known fault), now and then a cycle.
    for _ in range(rng.choice([0, 0, 1, 3, 10, 40])):
        uid = d.new_id("u")
        d.defs.append(f'<use id="{uid}" href="#{target}"{maybe(rng, "transform", transform(rng), 0.3)}/>')
        target = uid
    ua = attr("href", "#" + (target if rng.random() < 0.9 else rng.choice(["nowhere", sid, "root"])))
    ua += attr("id", d.new_id("use")) + "".join(maybe(rng, k, coord(rng), 0.5) for k in ("x", "y", "width", "height"))
    ua += maybe(rng, "transform", transform(rng), 0.3) + maybe(rng, "fill", d.paint(rng), 0.3)
    d.body.append(f"<use{ua}/>")
    if rng.random() < 0.15:
        g = d.new_id("g")
        d.body.append(f'<g id="{g}"><use id="{d.new_id("self")}" href="#{g}"/></g>')


def marker(d, rng):
    mid = d.new_id("m")
    inner, _ = shape_markup(d, rng)
    ma = attr("id", mid) + maybe(rng, "markerWidth", coord(rng), 0.7) + maybe(rng, "markerHeight", coord(rng), 0.7)
    ma += maybe(rng, "refX", coord(rng), 0.5) + maybe(rng, "refY", coord(rng), 0.5)
    ma += maybe(rng, "orient", rng.choice(["auto", "auto-start-reverse", "45", "NaN", "1e30deg", "3rad",
                                           "-90grad", "0.5turn"]), 0.6)
    ma += maybe(rng, "markerUnits", rng.choice(["strokeWidth", "userSpaceOnUse", "bogus"]), 0.4)
    ma += maybe(rng, "viewBox", rng.choice(["0 0 10 10", "0 0 0 0", "0 0 -1 1", "0 0 1e-30 1"]), 0.5)
    ma += maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.3)
    ma += maybe(rng, "overflow", rng.choice(["visible", "hidden"]), 0.3)
    if rng.random() < 0.15:
        inner += f'<path d="M0 0L5 5" marker-end="url(#{mid})"/>'
    d.defs.append(f"<marker{ma}>{inner}</marker>")
    pa = attr("id", d.new_id("mp")) + attr("d", path_data(rng) if rng.random() < 0.7 else "M0 0 L0 0 L0 0 Z")
    pa += attr("stroke", "#000") + maybe(rng, "stroke-width", length(rng), 0.5)
    for where in ("marker-start", "marker-mid", "marker-end", "marker"):
        pa += maybe(rng, where, f"url(#{mid})", 0.5)
    d.body.append(f"<path{pa}/>")


def pattern(d, rng, depth=0):
    pid = d.new_id("p")
    inner, _ = shape_markup(d, rng)
    if depth < 3 and rng.random() < 0.2:
        inner += f'<rect width="10" height="10" fill="url(#{pattern(d, rng, depth + 1)})"/>'
    pa = attr("id", pid) + attr("width", coord(rng)) + attr("height", coord(rng))
    pa += maybe(rng, "x", coord(rng), 0.3) + maybe(rng, "y", coord(rng), 0.3)
    pa += maybe(rng, "patternUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox", "bogus"]), 0.6)
    pa += maybe(rng, "patternContentUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.4)
    # Scales of thousands on big areas are a known blow-up; odd transforms are kept.
    pa += maybe(rng, "patternTransform", rng.choice([t for t in TRANSFORMS if "3000" not in t and "1e7" not in t
                                                     and "1e30)" not in t]), 0.4)
    pa += maybe(rng, "viewBox", rng.choice(["0 0 10 10", "0 0 0 10", "0 0 1e-30 1e-30", "-5 -5 1 1"]), 0.3)
    pa += maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.2)
    pa += maybe(rng, "overflow", "visible", 0.2)
    if rng.random() < 0.3 and d.count > 2:
        pa += attr("href", "#" + rng.choice([pid, "nowhere", f"p{rng.randrange(1, d.count)}"]))
    d.defs.append(f"<pattern{pa}>{inner if rng.random() < 0.9 else ''}</pattern>")
    return pid


def patterns(d, rng):
    markup, _ = shape_markup(d, rng)
    d.body.append(re.sub(r' fill="[^"]*"', "", markup, count=1).replace("/>", f' fill="url(#{pattern(d, rng)})"/>', 1))


def gradient(d, rng):
    gid = d.new_id("gr")
    radial = rng.random() < 0.5
    if radial:
        ga = "".join(maybe(rng, k, coord(rng), 0.5) for k in ("cx", "cy", "r", "fx", "fy", "fr"))
    else:
        ga = "".join(maybe(rng, k, coord(rng), 0.5) for k in ("x1", "y1", "x2", "y2"))
    ga = attr("id", gid) + ga
    ga += maybe(rng, "gradientUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.4)
    ga += maybe(rng, "gradientTransform", transform(rng), 0.4)
    ga += maybe(rng, "spreadMethod", rng.choice(["pad", "reflect", "repeat", "bogus"]), 0.5)
    if rng.random() < 0.2 and d.count > 2:
        ga += attr("href", "#" + rng.choice([gid, f"gr{rng.randrange(1, d.count)}", "nowhere"]))
    stops = "".join(f'<stop offset="{rng.choice(["0", "1", "0.5", "-1", "2", "50%", "NaN", "1e38"])}"'
                    f'{maybe(rng, "stop-color", rng.choice(COLORS), 0.8)}'
                    f'{maybe(rng, "stop-opacity", num(rng), 0.3)}/>' for _ in range(rng.choice([0, 1, 2, 3, 40])))
    kind = "radialGradient" if radial else "linearGradient"
    d.defs.append(f"<{kind}{ga}>{stops}</{kind}>")
    return gid


def gradients(d, rng):
    markup, _ = shape_markup(d, rng)
    markup = re.sub(r' (fill|stroke)="[^"]*"', "", markup)
    d.body.append(markup.replace("/>", f' fill="url(#{gradient(d, rng)})" stroke="url(#{gradient(d, rng)})"/>', 1))


def mask(d, rng, depth=0):
    mid = d.new_id("mk")
    inner, _ = shape_markup(d, rng)
    if depth < 4 and rng.random() < 0.25:
        inner = f'<g mask="url(#{mask(d, rng, depth + 1)})">{inner}</g>'
    ma = attr("id", mid) + "".join(maybe(rng, k, coord(rng), 0.4) for k in ("x", "y", "width", "height"))
    ma += maybe(rng, "maskUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.5)
    ma += maybe(rng, "maskContentUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.5)
    ma += maybe(rng, "mask-type", rng.choice(["luminance", "alpha"]), 0.3)
    ma += maybe(rng, "style", rng.choice(["mask-type: alpha", "mask: url(#%s)" % mid]), 0.1)
    d.defs.append(f"<mask{ma}>{inner}</mask>")
    return mid


def masks(d, rng):
    markup, _ = shape_markup(d, rng)
    d.body.append(markup.replace("/>", f' mask="url(#{mask(d, rng)})"/>', 1))


def clip(d, rng, depth=0):
    cid = d.new_id("cp")
    r = rng.random()
    if r < 0.6:
        inner, _ = shape_markup(d, rng)
    elif r < 0.8:
        inner = f'<text x="1" y="10" font-size="{rng.choice(["0", "10", "1e-9"])}">{rng.choice(TEXTS)}</text>'
    else:
        inner, sid = shape_markup(d, rng)
        d.defs.append(inner)
        inner = f'<use href="#{sid}"{maybe(rng, "transform", transform(rng), 0.5)}/>'
    if depth < 4 and rng.random() < 0.25:
        inner = inner.replace("/>", f' clip-path="url(#{clip(d, rng, depth + 1)})"/>', 1)
    ca = attr("id", cid) + maybe(rng, "clipPathUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.5)
    ca += maybe(rng, "transform", transform(rng), 0.3)
    ca += maybe(rng, "clip-path", f"url(#{cid})", 0.05)
    ca += maybe(rng, "clip-rule", rng.choice(["evenodd", "nonzero"]), 0.3)
    d.defs.append(f"<clipPath{ca}>{inner}</clipPath>")
    return cid


def clips(d, rng):
    markup, _ = shape_markup(d, rng)
    d.body.append(markup.replace("/>", f' clip-path="url(#{clip(d, rng)})"/>', 1))


def switch(d, rng):
    children = []
    for _ in range(rng.choice([1, 2, 4])):
        markup, _ = shape_markup(d, rng)
        test = rng.choice(["systemLanguage", "requiredExtensions", "requiredFeatures"])
        value = rng.choice(LANGS) if test == "systemLanguage" else rng.choice(["", "http://x", " ", "a b"])
        if test == "systemLanguage" and rng.random() < 0.3:
            value = ", ".join(rng.choice(LANGS) for _ in range(3))
        children.append(markup.replace("/>", attr(test, value) + "/>", 1))
    d.body.append(f'<switch id="{d.new_id("sw")}"{maybe(rng, "transform", transform(rng), 0.3)}>'
                  + "".join(children) + "</switch>")


def image(d, rng):
    r = rng.random()
    if r < 0.75:
        w, h = rng.choice([(1, 1), (2, 2), (3, 1), (8, 8)])
        href = "data:image/png;base64," + base64.b64encode(tiny_png(w, h, rng)).decode()
    elif r < 0.9:
        inner = d_inner_svg(rng)
        href = "data:image/svg+xml;base64," + base64.b64encode(inner.encode()).decode()
    else:
        href = rng.choice(["data:image/png;base64,", "data:,", "data:image/png;base64,AAAA", "#nowhere"])
    ia = attr("id", d.new_id("img")) + "".join(maybe(rng, k, coord(rng), 0.7) for k in ("x", "y", "width", "height"))
    ia += maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.4) + maybe(rng, "transform", transform(rng), 0.3)
    ia += maybe(rng, "image-rendering", rng.choice(["pixelated", "optimizeSpeed", "smooth"]), 0.2)
    ia += maybe(rng, "opacity", num(rng), 0.2)
    d.body.append(f'<image{ia} href="{href}"/>')


def d_inner_svg(rng):
    size = rng.choice(['width="4" height="4"', 'viewBox="0 0 1 1"', 'width="0" height="0"', 'width="1e-9" height="1"'])
    return f'<svg xmlns="http://www.w3.org/2000/svg" {size}><rect width="1" height="1" fill="red"/></svg>'


def nested_svg(d, rng):
    inner, _ = shape_markup(d, rng)
    sa = attr("id", d.new_id("ns")) + "".join(maybe(rng, k, coord(rng), 0.6) for k in ("x", "y", "width", "height"))
    sa += maybe(rng, "viewBox", rng.choice(["0 0 10 10", "0 0 0 0", "0 0 -1 -1", "0 0 1e-30 1", "0 0 1e30 1e30"]), 0.6)
    sa += maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.4)
    sa += maybe(rng, "overflow", rng.choice(["visible", "hidden", "scroll"]), 0.3)
    d.body.append(f"<svg{sa}>{inner}</svg>")


def group_props(d, rng):
    markup, _ = shape_markup(d, rng)
    ga = attr("id", d.new_id("g")) + maybe(rng, "opacity", num(rng), 0.5)
    ga += maybe(rng, "mix-blend-mode", rng.choice(["multiply", "screen", "difference", "hue", "luminosity",
                                                   "plus-lighter", "bogus"]), 0.5)
    ga += maybe(rng, "isolation", "isolate", 0.3) + maybe(rng, "transform", transform(rng), 0.5)
    ga += maybe(rng, "display", rng.choice(["none", "inline", "bogus"]), 0.1)
    ga += maybe(rng, "visibility", rng.choice(["hidden", "collapse"]), 0.1)
    ga += maybe(rng, "color", rng.choice(COLORS), 0.2)
    ga += maybe(rng, "style", rng.choice(["fill: currentColor", "opacity: 1e38", "transform: rotate(1e30deg)",
                                          "transform: scale(0)", "font: 12px serif", "all: inherit"]), 0.3)
    d.body.append(f"<a><g{ga}>{markup}</g></a>" if rng.random() < 0.2 else f"<g{ga}>{markup}</g>")


def style_sheet(d, rng):
    markup, sid = shape_markup(d, rng)
    d.body.append(markup.replace("/>", ' class="c"/>', 1))
    selector = rng.choice(["*", ".c", "#" + sid, "rect:nth-child(2n+1)", ":not(g)", "g > *", "svg *:first-child",
                           "[id]", "[id^=s]", ":lang(en)", ":lang(de-DE)", ":nth-child(-1n+1e9)", ":root rect",
                           "*:not(:not(*))", "::before", ":hover", ":nth-of-type(0)", "svg|rect"])
    prop = rng.choice(["fill: red", "stroke-width: 1e30", "opacity: NaN", "transform: scale(1e-30)",
                       "filter: blur(1e9px)", "filter: drop-shadow(1e30px 0 0 red)", "filter: hue-rotate(NaN)",
                       "mask: url(#nowhere)", "font-size: 1e5px", "marker: url(#nowhere)", "stroke-dasharray: 1e-9",
                       "paint-order: markers stroke fill", "fill: url(#nowhere) none", "stroke: context-stroke",
                       "display: none", "visibility: hidden", "color: rgb(1e9, 0, 0)"])
    important = " !important" if rng.random() < 0.2 else ""
    d.style.append(f"{selector} {{ {prop}{important} }}")


def css_filters(d, rng):
    markup, _ = shape_markup(d, rng)
    funcs = ["blur({})", "brightness({})", "contrast({})", "drop-shadow({} {} {} red)", "grayscale({})",
             "hue-rotate({}deg)", "invert({})", "opacity({})", "saturate({})", "sepia({})"]
    value = " ".join(f.format(*[rng.choice(["0", "1", "-1", "1e9", "1e-9", "NaN", "50%", "5px", "1e30px", ""])
                                for _ in range(f.count("{}"))]) for f in rng.sample(funcs, rng.choice([1, 2, 3])))
    d.body.append(markup.replace("/>", f' filter="{value}"/>', 1))


# Filter primitives, each with the attributes the library reads.

def prim_attrs(rng, results):
    a = "".join(maybe(rng, k, coord(rng), 0.15) for k in ("x", "y", "width", "height"))
    if rng.random() < 0.5:
        a += attr("in", pick_input(rng, results))
    return a


def pick_input(rng, results):
    base = ["SourceGraphic", "SourceAlpha", "BackgroundImage", "BackgroundAlpha", "FillPaint", "StrokePaint",
            "nothing", ""]
    if results and rng.random() < 0.6:
        return rng.choice(results)
    return rng.choice(base)


def light(rng):
    kind = rng.choice(["feDistantLight", "fePointLight", "feSpotLight"])
    if kind == "feDistantLight":
        a = maybe(rng, "azimuth", num(rng), 0.8) + maybe(rng, "elevation", num(rng), 0.8)
    elif kind == "fePointLight":
        a = "".join(maybe(rng, k, coord(rng), 0.8) for k in ("x", "y", "z"))
    else:
        a = "".join(maybe(rng, k, coord(rng), 0.6) for k in ("x", "y", "z", "pointsAtX", "pointsAtY", "pointsAtZ"))
        a += maybe(rng, "specularExponent", num(rng), 0.5) + maybe(rng, "limitingConeAngle", num(rng), 0.5)
    return f"<{kind}{a}/>" if rng.random() < 0.95 else ""


def order_and_kernel(rng):
    # Up to 400 kernel values: more is a known fault.
    ox = rng.choice([1, 2, 3, 5, 20, 0, -1])
    oy = rng.choice([ox, 1, 3, 20])
    if ox > 0 and oy > 0 and ox * oy > 400:
        oy = max(1, 400 // ox)
    order = rng.choice([f"{ox}", f"{ox} {oy}", "3.5", "NaN", ""])
    count = max(ox, 0) * max(oy, 0)
    if rng.random() < 0.2:
        count += rng.choice([-1, 1, 5])
    kernel = numlist(rng, max(count, 0))
    return attr("order", order) + attr("kernelMatrix", kernel)


def primitive(rng, results):
    kind = rng.choice(["feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix",
                       "feDiffuseLighting", "feDisplacementMap", "feDropShadow", "feFlood", "feGaussianBlur",
                       "feImage", "feMerge", "feMorphology", "feOffset", "feSpecularLighting", "feTile",
                       "feTurbulence"])
    a = prim_attrs(rng, results)
    inner = ""
    if kind == "feBlend":
        a += attr("in2", pick_input(rng, results))
        a += maybe(rng, "mode", rng.choice(["normal", "multiply", "screen", "darken", "lighten", "overlay",
                                            "color-dodge", "color-burn", "hard-light", "soft-light", "difference",
                                            "exclusion", "hue", "saturation", "color", "luminosity", "bogus"]), 0.8)
    elif kind == "feColorMatrix":
        t = rng.choice(["matrix", "saturate", "hueRotate", "luminanceToAlpha", "bogus"])
        a += attr("type", t)
        if rng.random() < 0.8:
            a += attr("values", numlist(rng, rng.choice([20, 20, 1, 0, 19, 21])) if t == "matrix" else num(rng))
    elif kind == "feComponentTransfer":
        for ch in rng.sample(["R", "G", "B", "A"], rng.choice([1, 2, 4])):
            t = rng.choice(["identity", "table", "discrete", "linear", "gamma", "bogus"])
            fa = attr("type", t) + maybe(rng, "tableValues", numlist(rng, rng.choice([0, 1, 2, 50])), 0.6)
            fa += "".join(maybe(rng, k, num(rng), 0.5) for k in ("slope", "intercept", "amplitude", "exponent",
                                                                  "offset"))
            inner += f"<feFunc{ch}{fa}/>"
    elif kind == "feComposite":
        a += attr("in2", pick_input(rng, results))
        a += attr("operator", rng.choice(["over", "in", "out", "atop", "xor", "arithmetic", "lighter", "bogus"]))
        a += "".join(maybe(rng, k, num(rng), 0.6) for k in ("k1", "k2", "k3", "k4"))
    elif kind == "feConvolveMatrix":
        a += order_and_kernel(rng)
        a += maybe(rng, "divisor", num(rng), 0.4) + maybe(rng, "bias", num(rng), 0.4)
        a += maybe(rng, "targetX", rng.choice(["0", "-1", "1", "2", "100", "NaN"]), 0.4)
        a += maybe(rng, "targetY", rng.choice(["0", "-1", "1", "2", "100"]), 0.4)
        a += maybe(rng, "edgeMode", rng.choice(["duplicate", "wrap", "none", "mirror", "bogus"]), 0.5)
        a += maybe(rng, "kernelUnitLength", rng.choice(["1", "0", "-1", "2 3", "NaN", "0.5"]), 0.3)
        a += maybe(rng, "preserveAlpha", rng.choice(["true", "false", "1"]), 0.3)
    elif kind in ("feDiffuseLighting", "feSpecularLighting"):
        a += maybe(rng, "surfaceScale", num(rng), 0.5)
        a += maybe(rng, "diffuseConstant" if kind == "feDiffuseLighting" else "specularConstant", num(rng), 0.5)
        if kind == "feSpecularLighting":
            a += maybe(rng, "specularExponent", rng.choice(["1", "0", "128", "129", "-1", "NaN", "1e38"]), 0.5)
        a += maybe(rng, "kernelUnitLength", rng.choice(["1", "0", "-1", "2 3", "NaN", "0.5", "5"]), 0.3)
        a += maybe(rng, "lighting-color", rng.choice(COLORS), 0.4)
        inner = "".join(light(rng) for _ in range(rng.choice([1, 1, 2])))
    elif kind == "feDisplacementMap":
        a += attr("in2", pick_input(rng, results)) + maybe(rng, "scale", num(rng), 0.7)
        a += maybe(rng, "xChannelSelector", rng.choice("RGBAX"), 0.5)
        a += maybe(rng, "yChannelSelector", rng.choice("RGBAX"), 0.5)
    elif kind == "feDropShadow":
        a += "".join(maybe(rng, k, num(rng), 0.6) for k in ("dx", "dy"))
        a += maybe(rng, "stdDeviation", rng.choice(["0", "-1", "2", "1e9", "0 5", "NaN", "1e-9"]), 0.6)
        a += maybe(rng, "flood-color", rng.choice(COLORS), 0.4) + maybe(rng, "flood-opacity", num(rng), 0.4)
    elif kind == "feFlood":
        a += maybe(rng, "flood-color", rng.choice(COLORS), 0.7) + maybe(rng, "flood-opacity", num(rng), 0.5)
    elif kind == "feGaussianBlur":
        a += attr("stdDeviation", rng.choice(["0", "-1", "2", "1e9", "0 5", "5 0", "NaN", "1e-9", "1e38", "3 3 3"]))
        a += maybe(rng, "edgeMode", rng.choice(["duplicate", "wrap", "none"]), 0.3)
    elif kind == "feImage":
        href = rng.choice(["#nowhere", "data:image/png;base64,"
                           + base64.b64encode(tiny_png(2, 2, rng)).decode(), "#SHAPE", "#FILTERED"])
        a += attr("href", href) + maybe(rng, "preserveAspectRatio", rng.choice(PAR), 0.4)
        a += maybe(rng, "crossorigin", "anonymous", 0.1)
    elif kind == "feMerge":
        inner = "".join(f'<feMergeNode{maybe(rng, "in", pick_input(rng, results), 0.8)}/>'
                        for _ in range(rng.choice([0, 1, 2, 5])))
    elif kind == "feMorphology":
        a += maybe(rng, "operator", rng.choice(["erode", "dilate", "bogus"]), 0.7)
        a += maybe(rng, "radius", rng.choice(["0", "-1", "1", "1e9", "0 5", "NaN", "1e-9", "100 0.5"]), 0.8)
    elif kind == "feOffset":
        a += "".join(maybe(rng, k, num(rng), 0.7) for k in ("dx", "dy"))
    elif kind == "feTile":
        pass
    elif kind == "feTurbulence":
        a += maybe(rng, "baseFrequency", rng.choice(["0", "-1", "0.05", "1e9", "0.1 0", "NaN", "1e-9"]), 0.7)
        a += maybe(rng, "numOctaves", rng.choice(["0", "-1", "1", "4", "100", "1e9", "2147483647"]), 0.6)
        a += maybe(rng, "seed", num(rng), 0.4) + maybe(rng, "type", rng.choice(["turbulence", "fractalNoise",
                                                                               "bogus"]), 0.5)
        a += maybe(rng, "stitchTiles", rng.choice(["stitch", "noStitch"]), 0.4)
    if rng.random() < 0.1:
        a += attr("color-interpolation-filters", rng.choice(["sRGB", "linearRGB", "auto"]))
    result = f"r{len(results)}"
    if rng.random() < 0.7:
        a += attr("result", result if rng.random() < 0.9 else rng.choice(results or ["SourceGraphic"]))
        results.append(result)
    return f"<{kind}{a}>{inner}</{kind}>", kind


def filters(d, rng):
    fid = d.new_id("f")
    results = []
    prims = []
    kinds = []
    for _ in range(rng.choice([1, 1, 2, 3, 6])):
        markup, kind = primitive(rng, results)
        prims.append(markup)
        kinds.append(kind)
    fa = attr("id", fid) + "".join(maybe(rng, k, coord(rng), 0.3) for k in ("x", "y", "width", "height"))
    fa += maybe(rng, "filterUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.4)
    fa += maybe(rng, "primitiveUnits", rng.choice(["userSpaceOnUse", "objectBoundingBox"]), 0.4)
    fa += maybe(rng, "filterRes", rng.choice(["0", "1", "10 10", "-1"]), 0.1)
    text_ = "".join(prims)
    target, tid = shape_markup(d, rng)
    d.defs.append(target)
    text_ = text_.replace("#SHAPE", "#" + tid)
    if "#FILTERED" in text_:
        other, oid = shape_markup(d, rng)
        d.defs.append(other.replace("/>", f' filter="url(#{filters_plain(d, rng)})"/>', 1))
        text_ = text_.replace("#FILTERED", "#" + oid)
    d.defs.append(f"<filter{fa}>{text_}</filter>")
    markup, _ = shape_markup(d, rng)
    d.body.append(markup.replace("/>", f' filter="url(#{fid})"/>', 1))
    d.features[-1] = "filter:" + "+".join(kinds)


def filters_plain(d, rng):
    fid = d.new_id("f")
    d.defs.append(f'<filter id="{fid}"><feGaussianBlur stdDeviation="{rng.choice(["1", "0", "1e9"])}"/></filter>')
    return fid


FEATURES = {
    "shapes": shapes, "strokes": strokes, "text": text, "use": use_symbol, "marker": marker, "pattern": patterns,
    "gradient": gradients, "mask": masks, "clip": clips, "switch": switch, "image": image, "svg": nested_svg,
    "group": group_props, "style": style_sheet, "css-filter": css_filters, "filter": filters,
}
# Filters have the most to try: they come up as often as all the other features together.
WEIGHTS = {name: 1 for name in FEATURES} | {"filter": 12, "text": 2}


def drawing(rng):
    d = Drawing(rng)
    names = list(WEIGHTS)
    for name in rng.choices(names, weights=[WEIGHTS[n] for n in names], k=rng.choice([1, 1, 2, 3])):
        d.features.append(name)
        FEATURES[name](d, rng)
    if rng.random() < 0.85:
        root = 'width="40" height="40"' + maybe(rng, "viewBox", "0 0 40 40", 0.5)
    else:
        root = rng.choice(['viewBox="0 0 1e-9 1e-9"', 'width="1e6" height="1"', 'width="0.01" height="0.01"',
                           'viewBox="-1e30 -1e30 1e30 1e30"', 'width="40" height="40" viewBox="0 0 1e9 1e9"',
                           'width="100%" viewBox="0 0 10 10"', 'width="4e4" height="4e4"'])
    style = f"<style>{' '.join(d.style)}</style>" if d.style else ""
    defs = f"<defs>{''.join(d.defs)}</defs>" if d.defs else ""
    head = f"<!-- {', '.join(d.features)} -->\n"
    return (head + f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            f'id="root" {root}>\n{style}{defs}\n' + "\n".join(d.body) + "\n</svg>\n")


def generate(args):
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    for n in range(args.count):
        with open(os.path.join(args.out, f"d{args.seed}_{n:05d}.svg"), "w", encoding="utf-8") as out:
            out.write(drawing(random.Random(rng.getrandbits(64))))
    print(f"{args.count} drawings in {args.out}")


# ---------------------------------------------------------------------------------------------
# The same drawings with their CSS spelled otherwise: comments between tokens, hex escapes in
# names, keywords and units, letter case, blanks of every kind, "! important". The check must
# judge each as it judges the plain drawing.

# Presentation attributes whose values are CSS.
CSS_ATTRIBUTES = ["fill", "stroke", "stroke-width", "stroke-dasharray", "stroke-dashoffset", "stroke-linejoin",
                  "stroke-linecap", "stroke-miterlimit", "opacity", "mask", "filter", "clip-path", "clip-rule",
                  "marker-start", "marker-mid", "marker-end", "marker", "font-size", "font-family", "font-weight",
                  "font-style", "letter-spacing", "word-spacing", "transform", "color", "display", "visibility",
                  "color-interpolation-filters", "flood-color", "flood-opacity", "lighting-color", "stop-color",
                  "stop-opacity", "mix-blend-mode", "isolation", "mask-type", "paint-order", "text-anchor"]

VALUE_PART = re.compile(r"(?P<url>url\([^)]*\)?)|(?P<hash>#[\w-]*)|(?P<string>'[^']*'|\"[^\"]*\")"
                        r"|(?P<number>[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)(?P<unit>[a-zA-Z]+)?"
                        r"|(?P<ident>-?[a-zA-Z_][\w-]*)|(?P<other>.)", re.S)


def escaped_letter(rng, word):
    """The word with one letter written as a hex escape (its blank is part of the escape)."""
    letters = [i for i, c in enumerate(word) if c.isalpha()]
    if not letters:
        return word
    i = rng.choice(letters)
    return word[:i] + "\\%x " % ord(word[i]) + word[i + 1:]


def spelled_word(rng, word):
    r = rng.random()
    if r < 0.3:
        return word.upper()
    if r < 0.6:
        return escaped_letter(rng, word)
    return word


def blank(rng, in_attribute):
    """Blanks and comments between two tokens."""
    line, tab = ("&#10;", "&#9;") if in_attribute else ("\n", "\t")
    return rng.choice([" ", tab, line, " /**/ ", "/**/", "/* x */" + tab, line + " "])


def respelled_value(rng, value, in_attribute):
    """A value with its idents, function names and units spelled otherwise; urls, ids and strings kept."""
    out = []
    for m in VALUE_PART.finditer(value):
        if m.group("url"):
            name, rest = m.group("url")[:3], m.group("url")[3:]
            out.append(spelled_word(rng, name) + rest)
        elif m.group("number"):
            unit = m.group("unit") or ""
            out.append(m.group("number") + (spelled_word(rng, unit) if unit else ""))
        elif m.group("ident"):
            out.append(spelled_word(rng, m.group("ident")))
        elif m.group("other") == " ":
            out.append(blank(rng, in_attribute))
        else:
            out.append(m.group(0))
    lead = rng.choice(["", "", "/**/", blank(rng, in_attribute)])
    return lead + "".join(out) + rng.choice(["", "", "/**/", blank(rng, in_attribute)])


def respelled_declarations(rng, text, in_attribute):
    """Declarations "name: value[ !important]; ..." with names, colons and values spelled otherwise."""
    out = []
    for part in text.split(";"):
        if ":" not in part:
            out.append(part)
            continue
        name, value = part.split(":", 1)
        name, value = name.strip(), value.strip()
        important = value.endswith("!important")
        if important:
            value = value[: -len("!important")].strip()
        if not important and rng.random() < 0.2:
            important = True
        spelled = rng.choice(["", "/**/", blank(rng, in_attribute)]) + spelled_word(rng, name)
        spelled += rng.choice(["", "/**/", " ", blank(rng, in_attribute)]) + ":"
        spelled += respelled_value(rng, value, in_attribute)
        if important:
            spelled += rng.choice(["!important", " ! important", "!/**/IMPORTANT", " !\\69 mportant"])
        out.append(spelled)
    return ";".join(out)


def respelled(text, rng):
    """The drawing with the CSS of its style attributes, style sheets and presentation attributes spelled otherwise."""
    def style_attribute(m):
        return f' style="{respelled_declarations(rng, m.group(1), True)}"'

    def presentation(m):
        return f' {m.group(1)}="{respelled_value(rng, m.group(2), True)}"'

    def block(m):
        return "{" + respelled_declarations(rng, m.group(1), False) + "}"

    def sheet(m):
        return "<style>" + re.sub(r"\{([^}]*)\}", block, m.group(1)) + "</style>"

    text = re.sub(r' style="([^"]*)"', style_attribute, text)
    names = "|".join(re.escape(n) for n in CSS_ATTRIBUTES)
    text = re.sub(rf' ({names})="([^"]*)"', presentation, text)
    return re.sub(r"<style>(.*?)</style>", sheet, text, flags=re.S)


def respell(args):
    """Writes each drawing and its respelled copy, or checks that the check judges them alike."""
    out = args.out or tempfile.mkdtemp(prefix="respelled_")
    os.makedirs(out, exist_ok=True)
    rng = random.Random(args.seed)
    pairs = []
    for n in range(args.count):
        seed = rng.getrandbits(64)
        text = drawing(random.Random(seed))
        plain = os.path.join(out, f"d{args.seed}_{n:05d}.svg")
        spelled = os.path.join(out, f"d{args.seed}_{n:05d}.respelled.svg")
        for path, content in ((plain, text), (spelled, respelled(text, random.Random(seed)))):
            with open(path, "w", encoding="utf-8") as f:
                f.write(content)
        pairs.append((plain, spelled))
    if not args.check:
        print(f"{len(pairs)} drawings and their respelled copies in {out}")
        return 0
    files = [path for pair in pairs for path in pair]
    verdicts = {}
    for i in range(0, len(files), 200):
        proc = subprocess.run([args.check, *files[i:i + 200]], stdout=subprocess.PIPE, check=True, text=True)
        for line in proc.stdout.splitlines():
            path, verdict = line.split(": ", 1)
            verdicts[path] = verdict
    differ = [(plain, spelled) for plain, spelled in pairs
              if not verdicts[plain].startswith("unreadable:") and verdicts[plain] != verdicts[spelled]]
    judged = sum(1 for plain, _ in pairs if not verdicts[plain].startswith("unreadable:"))
    left_out = sum(1 for plain, _ in pairs if " left out of the drawing" in verdicts[plain]
                   or verdicts[plain].startswith("refused:"))
    print(f"{judged} drawings judged alike plain and respelled: {judged - len(differ)} "
          f"({left_out} of them with parts left out or refused)")
    for plain, spelled in differ[:10]:
        print(f"differ: {plain}\n  plain:     {verdicts[plain]}\n  respelled: {verdicts[spelled]}")
    if not args.out and not differ:
        shutil.rmtree(out)
    return 1 if differ else 0


# ---------------------------------------------------------------------------------------------
# Running the target over the drawings

CAUSE_PATTERNS = [
    re.compile(r"panicked at '(?P<what>.*)', (?P<where>\S+)"),
    re.compile(r"panicked at (?P<where>\S+):\n(?P<what>.*)"),
    re.compile(r"==\d+==ERROR: (?P<what>\w+: [\w-]+)"),
    re.compile(r"ERROR: (?P<what>libFuzzer: [\w-]+)"),
    re.compile(r"(?P<what>fuzz check failed: .*)"),
]


def cause_of(output):
    """The first line that names why the process ended: a panic's message and place, or a sanitizer's error."""
    for pattern in CAUSE_PATTERNS:
        m = pattern.search(output)
        if m:
            groups = m.groupdict()
            # The column of a panic's place is kept: one line of the library can panic for several reasons.
            return groups["what"] + (f" at {groups['where']}" if groups.get("where") else "")
    return "unknown end"


def kind_of(output, timed_out):
    if timed_out or "libFuzzer: timeout" in output:
        return "timeout"
    if "out-of-memory" in output or "rss limit" in output or "malloc limit" in output \
            or "allocation-size-too-big" in output:
        return "oom"
    return "crash"


# A leak is found when the process ends and cannot be told apart by input: the runs look for ends only.
QUIET_LEAKS = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""))


def run_batch(target, files, flags, timeout):
    """Runs the target over files; gives (file, kind, output) for each input that ended the process."""
    found = []
    executed = 0
    while files:
        with tempfile.TemporaryFile() as err:
            try:
                proc = subprocess.run([target, *flags, *files], stdout=err, stderr=subprocess.STDOUT,
                                      timeout=timeout, env=QUIET_LEAKS)
                timed_out, status = False, proc.returncode
            except subprocess.TimeoutExpired:
                timed_out, status = True, None
            err.seek(0)
            output = err.read().decode("utf-8", "replace")
        # libFuzzer names each input before it runs ("Running: f"); the replay driver prints "f (n bytes)".
        started = re.findall(r"^Running: (.*)$", output, re.M) or re.findall(r"^(.*) \(\d+ bytes\)$", output, re.M)
        if status == 0 and not timed_out:
            executed += len(files)
            break
        if not started:
            found.append((files[0], kind_of(output, timed_out), output))
            executed += 1
            files = files[1:]
            continue
        last = started[-1]
        index = files.index(last) if last in files else len(started) - 1
        found.append((files[index], kind_of(output, timed_out), output))
        executed += index + 1
        files = files[index + 1:]
    return executed, found


def run(args):
    files = []
    for path in args.inputs:
        if os.path.isdir(path):
            files += sorted(os.path.join(path, f) for f in os.listdir(path) if not f.startswith("."))
        else:
            files.append(path)
    flags = [f"-rss_limit_mb={args.rss_limit_mb}", f"-malloc_limit_mb={args.malloc_limit_mb}",
             f"-timeout={args.input_timeout}"] if args.libfuzzer else []
    batches = [files[i:i + args.batch] for i in range(0, len(files), args.batch)]
    timeout = args.input_timeout * args.batch + 30
    executed = 0
    causes = collections.defaultdict(list)
    started = time.monotonic()
    cpu_before = os.times()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for count, found in pool.map(lambda b: run_batch(args.target, b, flags, timeout), batches):
            executed += count
            for file, kind, output in found:
                where = os.path.join(args.out, kind)
                os.makedirs(where, exist_ok=True)
                shutil.copy(file, where)
                with open(os.path.join(where, os.path.basename(file) + ".log"), "w", encoding="utf-8") as log:
                    log.write(output)
                causes[(kind, cause_of(output))].append(file)
    cpu = os.times()
    cpu_seconds = (cpu.children_user - cpu_before.children_user) + (cpu.children_system - cpu_before.children_system)
    print(f"{executed} of {len(files)} inputs run in {time.monotonic() - started:.0f} s "
          f"({cpu_seconds:.0f} s of CPU); {sum(len(v) for v in causes.values())} ended their process")
    for (kind, cause), inputs in sorted(causes.items(), key=lambda kv: -len(kv[1])):
        print(f"{len(inputs):6d}  {kind:8s} {cause}")
        print(f"        e.g. {min(inputs, key=os.path.getsize)}")
    return 0


def ends_alike(target, flags, text, cause, timeout):
    """Whether the target ends on this text for the same cause."""
    with tempfile.NamedTemporaryFile("w", suffix=".svg", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        try:
            proc = subprocess.run([target, *flags, f.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout, env=QUIET_LEAKS)
        except subprocess.TimeoutExpired:
            return cause == "timeout"
        if proc.returncode == 0:
            return False
        found = cause_of(proc.stdout.decode("utf-8", "replace"))
        return (found == "libFuzzer: timeout" and cause == "timeout") or found == cause


def reduce(args):
    """Removes elements, then attributes, then list items, while the target still ends for the same cause."""
    import xml.etree.ElementTree as ET
    ET.register_namespace("", "http://www.w3.org/2000/svg")
    ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")
    flags = [f"-rss_limit_mb={args.rss_limit_mb}", f"-malloc_limit_mb={args.malloc_limit_mb}",
             f"-timeout={args.input_timeout}"]
    with open(args.input, encoding="utf-8") as f:
        original = f.read()
    timeout = args.input_timeout + 30
    with tempfile.NamedTemporaryFile("w", suffix=".svg", encoding="utf-8") as f:
        f.write(original)
        f.flush()
        try:
            proc = subprocess.run([args.target, *flags, f.name], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  timeout=timeout, env=QUIET_LEAKS)
            cause = cause_of(proc.stdout.decode("utf-8", "replace")) if proc.returncode else None
            if cause == "libFuzzer: timeout":
                cause = "timeout"
        except subprocess.TimeoutExpired:
            cause = "timeout"
    if not cause:
        print("the input does not end the target", file=sys.stderr)
        return 1
    print(f"cause: {cause}", file=sys.stderr)
    root = ET.fromstring(original)

    def text_of(tree):
        return ET.tostring(tree, encoding="unicode") + "\n"

    def still(tree):
        candidate = text_of(tree)
        return ends_alike(args.target, flags, candidate, cause, timeout)

    changed = True
    while changed:
        changed = False
        # Elements, the deepest first.
        for parent in reversed(list(root.iter())):
            for child in list(parent):
                index = list(parent).index(child)
                parent.remove(child)
                if still(root):
                    changed = True
                else:
                    parent.insert(index, child)
        for element in root.iter():
            if element.text and element.text.strip() and len(element.text) > 1:
                saved = element.text
                element.text = saved[: max(1, len(saved) // 2)]
                if still(root):
                    changed = True
                else:
                    element.text = saved
            for name in list(element.attrib):
                value = element.attrib.pop(name)
                if still(root):
                    changed = True
                    continue
                element.attrib[name] = value
                items = value.split()
                if len(items) > 1:
                    element.attrib[name] = items[0]
                    if still(root):
                        changed = True
                    else:
                        element.attrib[name] = value
    result = text_of(root)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(result)
    print(result)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate", help="write drawings")
    g.add_argument("--count", type=int, default=10000)
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--out", required=True)
    r = sub.add_parser("run", help="run the target over drawings and collect what ends it")
    r.add_argument("--target", required=True, help="fuzz_svg_library, built with libFuzzer or for replay")
    r.add_argument("--out", required=True, help="where inputs that end the process are copied")
    r.add_argument("--jobs", type=int, default=4)
    r.add_argument("--batch", type=int, default=50)
    r.add_argument("--input-timeout", type=int, default=20, help="seconds an input may take")
    r.add_argument("--rss-limit-mb", type=int, default=2048)
    r.add_argument("--malloc-limit-mb", type=int, default=1024)
    r.add_argument("--replay", dest="libfuzzer", action="store_false",
                   help="the target is the replay binary: no libFuzzer options")
    r.add_argument("inputs", nargs="+")
    c = sub.add_parser("respell", help="write drawings with their CSS spelled otherwise, or check they are judged alike")
    c.add_argument("--count", type=int, default=500)
    c.add_argument("--seed", type=int, default=1)
    c.add_argument("--out", help="where the drawings and their respelled copies are written (default: a temporary folder)")
    c.add_argument("--check", help="check_face: fails when a respelled drawing is judged otherwise than its plain one")
    d = sub.add_parser("reduce", help="cut a drawing down while it ends the target for the same cause")
    d.add_argument("--target", required=True, help="fuzz_svg_library built with libFuzzer")
    d.add_argument("--out", help="where the smaller drawing is written")
    d.add_argument("--input-timeout", type=int, default=10, help="seconds an input may take")
    d.add_argument("--rss-limit-mb", type=int, default=2048)
    d.add_argument("--malloc-limit-mb", type=int, default=1024)
    d.add_argument("input")
    args = parser.parse_args()
    return {"generate": generate, "run": run, "reduce": reduce, "respell": respell}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())

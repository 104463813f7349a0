#!/usr/bin/env python3
"""Draws the program's toolbar button images (20 x 20 RGBA PNG files).

Run once from anywhere; it writes the PNG files beside this folder:
    python3 resources/tools/make_button_images.py
Only the standard library is used: shapes are described by distance
functions and sampled 4 x 4 times per pixel for smooth edges.
"""

import math
import os
import struct
import zlib

SIZE = 20
SAMPLES = 4
OUT_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---- shapes: functions (x, y) -> True inside ---------------------------------

def segment(x0, y0, x1, y1, width):
    half = width / 2.0

    def inside(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)
        t = max(0.0, min(1.0, t))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return inside


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: any(p(x, y) for p in parts)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    lo, hi = r - width / 2.0, r + width / 2.0
    return lambda x, y: lo * lo <= (x - cx) ** 2 + (y - cy) ** 2 <= hi * hi


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def polygon(points):
    def inside(x, y):
        n, hit = len(points), False
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                hit = not hit
        return hit
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, cut):
    return lambda x, y: shape(x, y) and not cut(x, y)


# ---- canvas -----------------------------------------------------------------

class Canvas:
    def __init__(self, width=SIZE, height=SIZE):
        self.width, self.height = width, height
        self.px = [[(0.0, 0.0, 0.0, 0.0)] * width for _ in range(height)]

    def fill(self, shape, colour):
        r, g, b = (c / 255.0 for c in colour)
        for j in range(self.height):
            for i in range(self.width):
                hits = 0
                for sj in range(SAMPLES):
                    for si in range(SAMPLES):
                        if shape(i + (si + 0.5) / SAMPLES, j + (sj + 0.5) / SAMPLES):
                            hits += 1
                a = hits / float(SAMPLES * SAMPLES)
                if a == 0:
                    continue
                dr, dg, db, da = self.px[j][i]
                oa = a + da * (1 - a)
                mix = lambda s, d: (s * a + d * da * (1 - a)) / oa
                self.px[j][i] = (mix(r, dr), mix(g, dg), mix(b, db), oa)

    def stroke(self, shape_of_width, width, colour, outline=None):
        """A line drawn with a darker outline around it for contrast on any background."""
        if outline:
            self.fill(shape_of_width(width + 1.6), outline)
        self.fill(shape_of_width(width), colour)

    def save(self, name, on_white=False):
        """RGBA, or with on_white an opaque RGB picture on white (white is its mask colour)."""
        rows = b""
        for row in self.px:
            if on_white:
                rows += b"\x00" + bytes(
                    v for (r, g, b, a) in row
                    for v in (round((r * a + 1 - a) * 255), round((g * a + 1 - a) * 255), round((b * a + 1 - a) * 255)))
            else:
                rows += b"\x00" + bytes(
                    v for (r, g, b, a) in row for v in (round(r * 255), round(g * 255), round(b * 255), round(a * 255)))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2 if on_white else 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(rows, 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(OUT_DIR, name + ".png"), "wb") as f:
            f.write(png)


# ---- palette ------------------------------------------------------------------

GREEN, DARK_GREEN = (46, 160, 67), (20, 90, 35)
RED, DARK_RED = (214, 48, 49), (120, 20, 20)
BLUE, DARK_BLUE = (52, 120, 200), (25, 60, 110)
GREY, DARK_GREY = (200, 204, 210), (70, 74, 80)
WHITE = (252, 252, 252)
YELLOW, BROWN = (245, 196, 60), (120, 80, 30)
PAPER_EDGE = (110, 115, 125)


def ok():
    c = Canvas()
    c.stroke(lambda w: polyline([(3.5, 10.5), (8.0, 15.0), (16.5, 4.5)], w), 3.2, GREEN, DARK_GREEN)
    return c


def search():
    c = Canvas()
    c.stroke(lambda w: segment(12.2, 12.2, 17.0, 17.0, w), 3.0, BROWN, (60, 40, 15))
    c.fill(disc(8.0, 8.0, 5.6), (200, 225, 245))
    c.fill(ring(8.0, 8.0, 5.6, 2.0), DARK_GREY)
    c.fill(segment(5.6, 6.6, 7.0, 5.2, 1.0), WHITE)
    return c


def edit():
    c = Canvas()
    # a pencil lying from the lower left to the upper right
    body = lambda w: segment(6.0, 14.0, 15.0, 5.0, w)
    c.stroke(body, 4.0, YELLOW, BROWN)
    c.fill(segment(14.2, 5.8, 16.2, 3.8, 4.0), (230, 140, 150))
    c.fill(polygon([(2.5, 17.5), (4.2, 12.4), (7.6, 15.8)]), (235, 210, 170))
    c.fill(polygon([(2.5, 17.5), (3.2, 15.4), (4.6, 16.8)]), DARK_GREY)
    return c


def page(c):
    c.fill(rect(3.0, 1.5, 14.5, 18.5, 1.0), PAPER_EDGE)
    c.fill(rect(4.0, 2.5, 13.5, 17.5, 0.5), WHITE)
    for y in (6.0, 9.0, 12.0):
        c.fill(rect(5.5, y, 11.5, y + 1.0), (170, 180, 195))


def insert():
    c = Canvas()
    page(c)
    plus = lambda w: union(segment(14.0, 9.5, 14.0, 17.5, w), segment(10.0, 13.5, 18.0, 13.5, w))
    c.stroke(plus, 2.8, GREEN, DARK_GREEN)
    return c


def cancel():
    c = Canvas()
    cross = lambda w: union(segment(5.0, 5.0, 15.0, 15.0, w), segment(15.0, 5.0, 5.0, 15.0, w))
    c.stroke(cross, 3.2, RED, DARK_RED)
    return c


def print_():
    c = Canvas()
    c.fill(rect(5.5, 2.0, 14.5, 9.0), PAPER_EDGE)
    c.fill(rect(6.5, 3.0, 13.5, 9.0), WHITE)
    c.fill(rect(2.0, 7.5, 18.0, 15.0, 1.5), DARK_GREY)
    c.fill(rect(3.0, 8.5, 17.0, 14.0, 1.0), GREY)
    c.fill(disc(15.0, 10.5, 0.9), GREEN)
    c.fill(rect(5.5, 12.0, 14.5, 18.0), PAPER_EDGE)
    c.fill(rect(6.5, 12.0, 13.5, 17.0), WHITE)
    c.fill(rect(7.5, 14.0, 12.5, 14.8), (170, 180, 195))
    return c


def receive():
    c = Canvas()
    tray = lambda w: polyline([(2.5, 12.0), (2.5, 17.0), (17.5, 17.0), (17.5, 12.0)], w)
    c.stroke(tray, 2.0, GREY, DARK_GREY)
    arrow = union(segment(10.0, 3.2, 10.0, 9.5, 3.0), polygon([(5.0, 9.0), (15.0, 9.0), (10.0, 14.5)]))
    c.fill(union(segment(10.0, 3.2, 10.0, 9.5, 4.6), polygon([(3.6, 8.2), (16.4, 8.2), (10.0, 15.6)])), DARK_BLUE)
    c.fill(arrow, BLUE)
    return c


# ---- preview paging: first, previous, next, last ---------------------------------

def arrow_tool(pointing_left, bar):
    """A triangle pointing left or right, with a bar at the end it points to for first/last."""
    c = Canvas()
    if pointing_left:
        tip, base = 4.5, 14.5
        bar_x = 3.0
    else:
        tip, base = 15.5, 5.5
        bar_x = 15.5
    if bar:
        # the triangle steps away from the bar
        shift = 1.5 if pointing_left else -1.5
        tip, base = tip + shift, base + shift
    triangle = lambda grow: polygon([(base + (grow if pointing_left else -grow), 4.0 - grow),
                                     (base + (grow if pointing_left else -grow), 16.0 + grow),
                                     (tip - (grow if pointing_left else -grow), 10.0)])
    c.fill(triangle(0.9), DARK_BLUE)
    c.fill(triangle(0.0), BLUE)
    if bar:
        c.fill(rect(bar_x - 0.9, 3.1, bar_x + 2.4, 16.9, 0.5), DARK_BLUE)
        c.fill(rect(bar_x, 4.0, bar_x + 1.5, 16.0), BLUE)
    return c


# ---- forms register tool and the rights tree's marks ---------------------------

def use_list():
    """A page of names with a person beside it: who may use what."""
    c = Canvas()
    page(c)
    c.fill(disc(15.0, 11.0, 2.6), DARK_BLUE)
    c.fill(disc(15.0, 11.0, 1.8), BLUE)
    c.fill(union(disc(15.0, 18.5, 4.2), rect(10.8, 18.5, 19.2, 20.0)), DARK_BLUE)
    c.fill(union(disc(15.0, 18.6, 3.4), rect(11.6, 18.6, 18.4, 20.0)), BLUE)
    return c


def right_granted():
    """15 x 13 on white: a green tick."""
    c = Canvas(15, 13)
    tick = lambda w: polyline([(2.5, 6.5), (6.0, 10.0), (12.5, 2.5)], w)
    c.stroke(tick, 2.2, GREEN, DARK_GREEN)
    return c


def right_denied():
    """15 x 13 on white: a red cross."""
    c = Canvas(15, 13)
    cross = lambda w: union(segment(3.5, 2.5, 11.5, 10.5, w), segment(11.5, 2.5, 3.5, 10.5, w))
    c.stroke(cross, 2.2, RED, DARK_RED)
    return c


# ---- report designer: alignment on a remembered rectangle ---------------------

def align_tool(kind):
    """Two blocks lined up against a dark guide, or a size arrow between bars."""
    c = Canvas()
    guide = DARK_GREY
    if kind == "copiar":
        c.fill(rect(2.0, 2.0, 12.0, 12.0, 1.0), DARK_BLUE)
        c.fill(rect(3.0, 3.0, 11.0, 11.0, 0.5), WHITE)
        c.fill(rect(8.0, 8.0, 18.0, 18.0, 1.0), DARK_BLUE)
        c.fill(rect(9.0, 9.0, 17.0, 17.0, 0.5), BLUE)
    elif kind == "todos":
        c.fill(rect(2.0, 2.0, 18.0, 18.0, 1.0), guide)
        c.fill(rect(3.0, 3.0, 17.0, 17.0, 0.5), WHITE)
        c.fill(rect(4.5, 4.5, 15.5, 15.5, 0.5), BLUE)
    elif kind in ("largura", "altura"):
        if kind == "largura":
            c.fill(union(rect(2.0, 3.0, 3.5, 17.0), rect(16.5, 3.0, 18.0, 17.0)), guide)
            c.fill(union(segment(5.0, 10.0, 15.0, 10.0, 2.0), polygon([(4.0, 10.0), (8.0, 6.5), (8.0, 13.5)]),
                         polygon([(16.0, 10.0), (12.0, 6.5), (12.0, 13.5)])), BLUE)
        else:
            c.fill(union(rect(3.0, 2.0, 17.0, 3.5), rect(3.0, 16.5, 17.0, 18.0)), guide)
            c.fill(union(segment(10.0, 5.0, 10.0, 15.0, 2.0), polygon([(10.0, 4.0), (6.5, 8.0), (13.5, 8.0)]),
                         polygon([(10.0, 16.0), (6.5, 12.0), (13.5, 12.0)])), BLUE)
    else:
        # a guide on one side and two blocks of different sizes against it
        blocks = {"esquerda": [(4.0, 4.0, 16.0, 8.0), (4.0, 11.0, 11.0, 15.0)],
                  "direita": [(4.0, 4.0, 16.0, 8.0), (9.0, 11.0, 16.0, 15.0)],
                  "superior": [(4.0, 4.0, 8.0, 16.0), (11.0, 4.0, 15.0, 11.0)],
                  "inferior": [(4.0, 4.0, 8.0, 16.0), (11.0, 9.0, 15.0, 16.0)]}[kind]
        line = {"esquerda": rect(2.0, 2.0, 3.5, 18.0), "direita": rect(16.5, 2.0, 18.0, 18.0),
                "superior": rect(2.0, 2.0, 18.0, 3.5), "inferior": rect(2.0, 16.5, 18.0, 18.0)}[kind]
        c.fill(line, guide)
        for (x0, y0, x1, y1) in blocks:
            c.fill(rect(x0, y0, x1, y1, 0.5), DARK_BLUE)
            c.fill(rect(x0 + 1.0, y0 + 1.0, x1 - 1.0, y1 - 1.0), BLUE)
    return c


ALIGN_TOOLS = ["copiar", "todos", "largura", "altura", "esquerda", "direita", "superior", "inferior"]


# ---- HTML editor: text formatting, alignment and insertion ------------------------

INK = (30, 34, 40)


def letter_n():
    c = Canvas()
    n = lambda w: polyline([(5.0, 16.0), (5.0, 4.0), (15.0, 16.0), (15.0, 4.0)], w)
    c.fill(n(3.4), INK)
    return c


def letter_i():
    c = Canvas()
    c.fill(segment(11.5, 4.0, 8.5, 16.0, 2.4), INK)
    c.fill(segment(8.5, 4.0, 14.5, 4.0, 1.6), INK)
    c.fill(segment(5.5, 16.0, 11.5, 16.0, 1.6), INK)
    return c


def letter_s_underlined():
    c = Canvas()
    s = lambda w: polyline([(14.0, 4.5), (7.5, 3.5), (5.5, 6.5), (7.5, 9.0), (12.5, 10.0), (14.5, 12.5),
                            (12.5, 15.0), (6.0, 14.5)], w)
    c.fill(s(2.6), INK)
    c.fill(rect(3.0, 17.0, 17.0, 18.4), BLUE)
    return c


def alignment(kind):
    c = Canvas()
    widths = [14.0, 9.0, 14.0, 9.0, 14.0]
    for k, w in enumerate(widths):
        y = 3.0 + k * 3.2
        if kind == "justify":
            x0, x1 = 3.0, 17.0
        elif kind == "left":
            x0, x1 = 3.0, 3.0 + w
        elif kind == "right":
            x0, x1 = 17.0 - w, 17.0
        else:
            x0, x1 = 10.0 - w / 2, 10.0 + w / 2
        c.fill(rect(x0, y, x1, y + 1.6), INK)
    return c


def macro():
    c = Canvas()
    c.fill(rect(1.5, 4.0, 18.5, 16.0, 2.0), BROWN)
    c.fill(rect(2.5, 5.0, 17.5, 15.0, 1.5), YELLOW)
    m = lambda w: polyline([(5.0, 13.0), (5.0, 7.0), (10.0, 11.0), (15.0, 7.0), (15.0, 13.0)], w)
    c.fill(m(2.0), BROWN)
    return c


def html():
    c = Canvas()
    c.stroke(lambda w: polyline([(7.0, 5.0), (2.5, 10.0), (7.0, 15.0)], w), 2.2, BLUE, DARK_BLUE)
    c.stroke(lambda w: polyline([(13.0, 5.0), (17.5, 10.0), (13.0, 15.0)], w), 2.2, BLUE, DARK_BLUE)
    c.fill(segment(11.5, 4.0, 8.5, 16.0, 1.6), DARK_GREY)
    return c


def spacing():
    c = Canvas()
    for y in (2.5, 8.0, 13.5):
        c.fill(rect(2.0, y, 11.0, y + 1.6), INK)
    arrow = lambda w: union(segment(15.0, 3.0, 15.0, 15.0, w), polygon([(12.0, 13.0), (18.0, 13.0), (15.0, 17.5)]),
                            polygon([(12.0, 5.0), (18.0, 5.0), (15.0, 0.5)]))
    c.fill(arrow(1.6), GREEN)
    return c


def marks():
    c = Canvas()
    page(c)
    c.fill(rect(9.0, 10.0, 18.5, 15.5, 1.5), DARK_BLUE)
    c.fill(rect(10.0, 11.0, 17.5, 14.5, 1.0), BLUE)
    c.fill(rect(11.5, 12.2, 16.0, 13.3), WHITE)
    return c


def auto_text():
    c = Canvas()
    page(c)
    a = lambda w: union(polyline([(8.5, 17.5), (13.5, 7.0), (18.5, 17.5)], w), segment(10.8, 13.5, 16.2, 13.5, w))
    c.stroke(a, 2.0, RED, DARK_RED)
    return c


HTML_EDITOR_IMAGES = [
    ("botaook1", ok), ("botaoimprimir1", print_), ("botaofnegrito", letter_n), ("botaofitalico", letter_i),
    ("botaofsublinhado", letter_s_underlined), ("botaoaesquerda", lambda: alignment("left")),
    ("botaoacentralizado", lambda: alignment("center")), ("botaoadireita", lambda: alignment("right")),
    ("botaoajustificado", lambda: alignment("justify")), ("botaonmacro", macro), ("botaonhtml", html),
    ("botaorespaco", spacing), ("botaomarks", marks), ("botaoautotexto", auto_text),
]


if __name__ == "__main__":
    for name, draw in [("menu_habilitado", right_granted), ("menu_desabilitado", right_denied)]:
        draw().save(name, on_white=True)
        print("wrote", name + ".png")
    for name, draw in [("botaook", ok), ("botaoprocurar", search), ("botaoeditar", edit),
                       ("botaoincluir", insert), ("botaocancelar", cancel), ("botaoimprimir", print_),
                       ("botaoreceber", receive), ("botaoutilizar", use_list),
                       ("botaoinicio", lambda: arrow_tool(True, True)),
                       ("botaovoltar", lambda: arrow_tool(True, False)),
                       ("botaoavancar", lambda: arrow_tool(False, False)),
                       ("botaofinal", lambda: arrow_tool(False, True))] + \
            [("bt_alinhar_" + k, (lambda k=k: align_tool(k))) for k in ALIGN_TOOLS] + HTML_EDITOR_IMAGES:
        draw().save(name)
        print("wrote", name + ".png")

#!/usr/bin/env python3
"""Draws the button faces, layout icons and logo of Lumigrid.

Writes the pictures embedded in the program (Lumigrid/resources/*.png) and the
pictures of the default skin (skins/default/images/*.png plus the resource list
skins/default/default_skin.qrc). Only the Python standard library is used and
the output is byte-for-byte reproducible, so the committed PNG files can always
be regenerated and diffed:

    python3 skins/tools/draw_images.py

Shapes are described by signed distance functions (negative inside, in pixels)
and rasterised with one-pixel analytic anti-aliasing.
"""

import json
import math
import os
import struct
import sys
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# Palette of the default dark skin (kept in step with default_skin.qss).
GLYPH = (0xC9, 0xD1, 0xDB)  # glyph on the dark bars
GLYPH_DIM = (0x9A, 0xA4, 0xB2)  # idle toolbar glyph
WHITE = (0xFF, 0xFF, 0xFF)
HOVER_BG = (0x3A, 0x43, 0x50)
CLOSE_BG = (0xE5, 0x48, 0x4D)
ACCENT = (0x3D, 0x8B, 0xFD)
ACCENT_LIGHT = (0x6C, 0xA8, 0xFF)


# ---------------------------------------------------------------- rasteriser


class Canvas:
    """Premultiplied RGBA float canvas."""

    def __init__(self, size):
        self.size = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, sdf, color, alpha=1.0):
        """Composites |color| over the canvas where |sdf| (in unit coordinates) is inside."""
        n = self.size
        r, g, b = (c / 255.0 for c in color)
        for y in range(n):
            v = (y + 0.5) / n
            row = y * n
            for x in range(n):
                d = sdf((x + 0.5) / n, v) * n  # distance in pixels
                cov = 0.5 - d
                if cov <= 0.0:
                    continue
                a = alpha * (1.0 if cov >= 1.0 else cov)
                p = self.px[row + x]
                k = 1.0 - a
                p[0] = r * a + p[0] * k
                p[1] = g * a + p[1] * k
                p[2] = b * a + p[2] * k
                p[3] = a + p[3] * k

    def png(self):
        n = self.size
        raw = bytearray()
        for y in range(n):
            raw.append(0)
            for x in range(n):
                r, g, b, a = self.px[y * n + x]
                if a <= 0.0:
                    raw += b"\0\0\0\0"
                    continue
                raw += bytes(
                    (
                        min(255, int(round(r / a * 255))),
                        min(255, int(round(g / a * 255))),
                        min(255, int(round(b / a * 255))),
                        min(255, int(round(a * 255))),
                    )
                )

        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)  # 8-bit RGBA
        return (
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b"")
        )


# ---------------------------------------------------------------- shapes (unit square)


def box(cx, cy, hw, hh, radius=0.0):
    def f(x, y):
        qx = abs(x - cx) - hw + radius
        qy = abs(y - cy) - hh + radius
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius

    return f


def rect(x0, y0, x1, y1, radius=0.0):
    return box((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2, radius)


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def segment(ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def f(x, y):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2

    return f


def polyline(points, width):
    return union(*(segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)))


def triangle(points):
    """Convex polygon given counter-clockwise in screen coordinates."""
    edges = []
    for i in range(len(points)):
        (ax, ay), (bx, by) = points[i], points[(i + 1) % len(points)]
        nx, ny = by - ay, ax - bx
        ln = math.hypot(nx, ny)
        edges.append((ax, ay, nx / ln, ny / ln))

    def f(x, y):
        return max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)

    return f


def stroke(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


# ---------------------------------------------------------------- glyphs


def glyph_min(w):
    return segment(0.32, 0.52, 0.68, 0.52, w)


def glyph_max(w):
    return stroke(box(0.5, 0.5, 0.17, 0.17, 0.02), w)


def glyph_restore(w):
    front = box(0.46, 0.54, 0.14, 0.14, 0.02)
    back = box(0.56, 0.44, 0.14, 0.14, 0.02)
    return union(stroke(front, w), subtract(stroke(back, w), box(0.46, 0.54, 0.14 + w, 0.14 + w)))


def glyph_close(w):
    return union(segment(0.35, 0.35, 0.65, 0.65, w), segment(0.65, 0.35, 0.35, 0.65, w))


def glyph_camera(w):
    body = stroke(rect(0.16, 0.33, 0.84, 0.78, 0.07), w)
    hump = stroke(rect(0.37, 0.22, 0.63, 0.33, 0.03), w)
    lens = stroke(circle(0.5, 0.555, 0.12), w)
    return union(body, subtract(hump, rect(0.2, 0.3, 0.8, 0.4)), lens)


def glyph_window_close(w):
    frame = stroke(rect(0.16, 0.2, 0.84, 0.8, 0.05), w)
    cross = union(segment(0.39, 0.39, 0.61, 0.61, w), segment(0.61, 0.39, 0.39, 0.61, w))
    return union(frame, cross)


def glyph_close_all(w):
    cells = [stroke(rect(x, y, x + 0.28, y + 0.28, 0.03), w) for x in (0.16, 0.56) for y in (0.16, 0.56)]
    hole = circle(0.5, 0.5, 0.2)
    cross = union(segment(0.42, 0.42, 0.58, 0.58, w), segment(0.58, 0.42, 0.42, 0.58, w))
    return union(subtract(union(*cells), hole), stroke(circle(0.5, 0.5, 0.15), w), cross)


def glyph_full(w):
    a, b, c = 0.18, 0.38, 0.82
    d = 1.0 - b
    return union(
        polyline([(a, b), (a, a), (b, a)], w),
        polyline([(d, a), (c, a), (c, b)], w),
        polyline([(c, d), (c, c), (d, c)], w),
        polyline([(b, c), (a, c), (a, d)], w),
    )


def glyph_chevron_up(w):
    return polyline([(0.3, 0.6), (0.5, 0.4), (0.7, 0.6)], w)


def glyph_video(w):
    body = rect(0.14, 0.3, 0.64, 0.7, 0.06)
    lens = triangle([(0.68, 0.5), (0.88, 0.34), (0.88, 0.66)])
    return union(body, lens)


def layout_cells(entry, x0=0.12, y0=0.16, x1=0.88, y1=0.84, gap=0.035):
    """One rounded rectangle per cell of a layout entry."""
    cols = max(1, int(entry.get("column", 1)))
    rows = max(1, int(entry.get("row", 1)))
    cw, ch = (x1 - x0) / cols, (y1 - y0) / rows
    shapes = []
    for cell in entry.get("layout", []):
        cx0 = x0 + cell["x"] * cw + gap / 2
        cy0 = y0 + cell["y"] * ch + gap / 2
        cx1 = x0 + (cell["x"] + cell["width"]) * cw - gap / 2
        cy1 = y0 + (cell["y"] + cell["height"]) * ch - gap / 2
        shapes.append(rect(cx0, cy0, cx1, cy1, 0.02))
    return shapes


# ---------------------------------------------------------------- pictures


def plate(color, size):
    c = Canvas(size)
    c.fill(rect(0.06, 0.06, 0.94, 0.94, 0.12), color)
    return c


def on_clear(glyph, color, size):
    c = Canvas(size)
    c.fill(glyph, color)
    return c


def on_plate(glyph, plate_color, glyph_color, size):
    c = plate(plate_color, size)
    c.fill(glyph, glyph_color)
    return c


def logo(size):
    c = Canvas(size)
    c.fill(rect(0.04, 0.04, 0.96, 0.96, 0.2), ACCENT)
    for x in (0.22, 0.53):
        for y in (0.22, 0.53):
            c.fill(rect(x, y, x + 0.25, y + 0.25, 0.04), WHITE, 0.95)
    return c


def embedded_pictures():
    """The nine 200 x 200 pictures under :/Lumigrid/Resources/ ("_n" = idle face)."""
    s, w = 200, 0.055
    return {
        "btn_min_n.png": on_clear(glyph_min(w), GLYPH, s),
        "btn_min.png": on_plate(glyph_min(w), HOVER_BG, WHITE, s),
        "btn_max_n.png": on_clear(glyph_max(w), GLYPH, s),
        "btn_max.png": on_plate(glyph_max(w), HOVER_BG, WHITE, s),
        "btn_restore_n.png": on_clear(glyph_restore(w), GLYPH, s),
        "btn_restore.png": on_plate(glyph_restore(w), HOVER_BG, WHITE, s),
        "btn_close_n.png": on_clear(glyph_close(w), GLYPH, s),
        "btn_close.png": on_plate(glyph_close(w), CLOSE_BG, WHITE, s),
        "logo.png": logo(s),
    }


def skin_pictures(layouts):
    """Pictures of the default skin, keyed by their name under :/default_skin/."""
    s, w = 64, 0.07
    pics = {}
    tools = {
        "tool_cap": glyph_camera(w),
        "tool_item_close": glyph_window_close(w),
        "tool_close_all": glyph_close_all(w),
        "tool_full": glyph_full(w),
        "dropdown": glyph_chevron_up(w * 1.2),
    }
    for name, g in tools.items():
        pics[name + ".png"] = on_clear(g, GLYPH_DIM, s)
        pics[name + "_hover.png"] = on_clear(g, ACCENT_LIGHT, s)
    pics["item_close.png"] = on_clear(glyph_close(w * 1.3), WHITE, s)
    pics["item_close_hover.png"] = on_plate(glyph_close(w * 1.3), CLOSE_BG, WHITE, s)
    pics["item_cap.png"] = on_clear(glyph_camera(w), WHITE, s)
    pics["item_cap_hover.png"] = on_clear(glyph_camera(w), ACCENT_LIGHT, s)
    pics["item_pic.png"] = on_clear(glyph_video(w), ACCENT_LIGHT, s)

    seen = set()
    for entry in layouts:
        name = entry.get("name", "")
        if not name or name in seen:
            continue
        seen.add(name)
        cells = layout_cells(entry)
        idle = Canvas(s)
        for cell in cells:
            idle.fill(stroke(cell, 0.05), GLYPH_DIM)
        active = Canvas(s)
        for cell in cells:
            active.fill(cell, ACCENT)
        pics[name + ".png"] = idle
        pics[name + "_click.png"] = active
    return pics


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    for name, pic in embedded_pictures().items():
        write(os.path.join(ROOT, "Lumigrid", "resources", name), pic.png())

    with open(os.path.join(ROOT, "resources", "layout.json"), encoding="utf-8") as f:
        layouts = json.load(f)
    skin_dir = os.path.join(ROOT, "skins", "default")
    pics = skin_pictures(layouts)
    for name, pic in pics.items():
        write(os.path.join(skin_dir, "images", name), pic.png())

    lines = ["<!DOCTYPE RCC>", '<RCC version="1.0">', '  <qresource prefix="/default_skin">']
    for name in sorted(pics):
        lines.append('    <file alias="%s">images/%s</file>' % (name, name))
    lines += ["  </qresource>", "</RCC>", ""]
    write(os.path.join(skin_dir, "default_skin.qrc"), "\n".join(lines).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

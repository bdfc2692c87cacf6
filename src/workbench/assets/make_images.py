#!/usr/bin/env python3
"""Draws the window's three pictures into PNG files beside this script:

  icon.png            512 x 512  the application logo and window icon
  login.png           320 x 303  the illustration of the sign-in page
  default-avatar.png   32 x  32  the avatar shown when an account has none

Shapes are signed distance functions; a pixel's coverage is clamp(0.5 - distance, 0, 1) (one
pixel of anti-aliasing), and shapes are painted over each other in order. Only the Python
standard library is used. Run it again after changing a picture and commit the PNG files.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BRAND = (0x71, 0x66, 0xF0)
BRAND_LIGHT = (0x8F, 0x86, 0xF6)
BRAND_DEEP = (0x55, 0x49, 0xD8)
SOFT = (0xF0, 0xF1, 0xFF)
LAVENDER = (0xD9, 0xD6, 0xFB)
WHITE = (0xFF, 0xFF, 0xFF)


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples with components 0..1, straight alpha."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw.extend(int(round(max(0.0, min(1.0, c)) * 255)) for c in (r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# --- distance functions (negative inside) ---

def rounded_rect(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    dx, dy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def segment(px, py, ax, ay, bx, by, half_width):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - ax - t * vx, py - ay - t * vy) - half_width


def arc(px, py, cx, cy, r, start, end, half_width):
    """A stroked circular arc from angle `start` to `end` (radians, y downward)."""
    ang = math.atan2(py - cy, px - cx)
    span = (end - start) % (2 * math.pi)
    rel = (ang - start) % (2 * math.pi)
    if rel <= span:
        return abs(math.hypot(px - cx, py - cy) - r) - half_width
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (start, end)]
    return min(math.hypot(px - x, py - y) for x, y in ends) - half_width


def triangle(px, py, a, b, c):
    def edge(p, q):
        ex, ey = q[0] - p[0], q[1] - p[1]
        return ((px - p[0]) * ey - (py - p[1]) * ex) / math.hypot(ex, ey)
    edges = (edge(a, b), edge(b, c), edge(c, a))
    # Either winding: inside is where all edges agree in sign.
    return min(max(edges), max(-e for e in edges))


def arrow_head(px, py, cx, cy, r, angle, forward, size):
    """A triangular head at angle `angle` of a circle, pointing along the circle (forward: the
    direction of growing angle)."""
    ex, ey = cx + r * math.cos(angle), cy + r * math.sin(angle)
    tx, ty = -math.sin(angle), math.cos(angle)
    if not forward:
        tx, ty = -tx, -ty
    nx, ny = math.cos(angle), math.sin(angle)
    tip = (ex + tx * size, ey + ty * size)
    left = (ex + nx * size * 0.8, ey + ny * size * 0.8)
    right = (ex - nx * size * 0.8, ey - ny * size * 0.8)
    return triangle(px, py, tip, left, right)


def over(dst, color, coverage, alpha=1.0):
    a = coverage * alpha
    if a <= 0:
        return dst
    r, g, b, da = dst
    out_a = a + da * (1 - a)
    if out_a <= 0:
        return (0, 0, 0, 0)
    mix = lambda s, d: (s * a + d * da * (1 - a)) / out_a
    return (mix(color[0] / 255, r), mix(color[1] / 255, g), mix(color[2] / 255, b), out_a)


def cover(d):
    return max(0.0, min(1.0, 0.5 - d))


def lerp_color(c0, c1, t):
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


def render(width, height, paint, samples=1):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if samples == 1:
                row.append(paint(x + 0.5, y + 0.5))
                continue
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = paint(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            a = acc[3] / n
            row.append((acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], a) if acc[3] > 0 else (0, 0, 0, 0))
        rows.append(row)
    return rows


# --- the logo: a document and an upward sync arrow on a brand tile ---

def logo(px, py):
    s = 512 / 100.0  # drawn on a 100-unit grid
    x, y = px / s, py / s
    px_unit = 1 / s
    out = (0, 0, 0, 0)
    tile = rounded_rect(x, y, 4, 4, 96, 96, 22) / px_unit
    t = max(0.0, min(1.0, (x + y - 8) / 184))
    out = over(out, lerp_color(BRAND_LIGHT, BRAND_DEEP, t), cover(tile))
    # The document with a folded corner.
    doc = rounded_rect(x, y, 24, 20, 62, 72, 5)
    fold = triangle(x, y, (50, 20), (62, 32), (62, 20))
    doc = max(doc, -fold)
    out = over(out, WHITE, cover(doc / px_unit))
    out = over(out, LAVENDER, cover(triangle(x, y, (50, 20), (50, 32), (62, 32)) / px_unit))
    for i, w in enumerate((26, 22, 16)):
        line = segment(x, y, 31, 42 + i * 8, 31 + w, 42 + i * 8, 1.8)
        out = over(out, BRAND, cover(line / px_unit), 0.55)
    # The badge with a circular arrow.
    out = over(out, BRAND_DEEP, cover(circle(x, y, 66, 68, 19.5) / px_unit))
    out = over(out, WHITE, cover(circle(x, y, 66, 68, 17) / px_unit))
    ring = arc(x, y, 66, 68, 9.5, math.radians(-230), math.radians(20), 2.4)
    out = over(out, BRAND, cover(ring / px_unit))
    head = arrow_head(x, y, 66, 68, 9.5, math.radians(20), True, 5.5)
    out = over(out, BRAND, cover(head / px_unit))
    return out


# --- the sign-in illustration: papers travelling into a cloud ---

def login_art(px, py):
    x, y = px, py
    out = (0, 0, 0, 0)
    out = over(out, SOFT, cover(circle(x, y, 160, 160, 128)))
    out = over(out, LAVENDER, cover(circle(x, y, 160, 160, 128)) * 0.0 + cover(abs(circle(x, y, 160, 160, 128)) - 1.0), 0.8)
    # Two sheets on the left, the back one tilted.
    ang = math.radians(-8)
    cx, cy = 104, 178
    rx = (x - cx) * math.cos(ang) - (y - cy) * math.sin(ang) + cx
    ry = (x - cx) * math.sin(ang) + (y - cy) * math.cos(ang) + cy
    out = over(out, LAVENDER, cover(rounded_rect(rx, ry, 62, 118, 146, 236, 10)))
    front = rounded_rect(x, y, 78, 130, 164, 248, 10)
    out = over(out, (0x2B, 0x25, 0x6E), cover(front + 3), 0.06)
    out = over(out, WHITE, cover(front))
    out = over(out, BRAND, cover(rounded_rect(x, y, 92, 146, 124, 156, 5)))
    for i, w in enumerate((56, 48, 52, 34)):
        out = over(out, LAVENDER, cover(segment(x, y, 94, 174 + i * 16, 94 + w, 174 + i * 16, 3.2)))
    # The cloud at the top right.
    cloud = min(circle(x, y, 214, 104, 30), circle(x, y, 246, 94, 36), circle(x, y, 274, 112, 26),
                rounded_rect(x, y, 186, 104, 298, 138, 17))
    out = over(out, (0x2B, 0x25, 0x6E), cover(cloud + 3), 0.08)
    out = over(out, BRAND, cover(cloud))
    out = over(out, WHITE, cover(segment(x, y, 244, 126, 244, 100, 3.5)))
    out = over(out, WHITE, cover(triangle(x, y, (233, 106), (255, 106), (244, 92))))
    # A dashed path from the sheets to the cloud.
    for k in range(7):
        a0 = math.radians(200 + k * 13)
        a1 = a0 + math.radians(6.5)
        out = over(out, BRAND_LIGHT, cover(arc(x, y, 218, 196, 70, a0, a1, 2.4)))
    # Sparkles.
    for sx, sy, r in ((58, 86, 5), (286, 196, 4), (150, 56, 3.5)):
        star = min(segment(x, y, sx - r, sy, sx + r, sy, 1.3), segment(x, y, sx, sy - r, sx, sy + r, 1.3))
        out = over(out, BRAND_LIGHT, cover(star))
    return out


# --- the default avatar: a person on a grey disc ---

def default_avatar(px, py):
    x, y = px, py
    out = (0, 0, 0, 0)
    disc = circle(x, y, 16, 16, 15.5)
    out = over(out, (0xE4, 0xE4, 0xEA), cover(disc))
    figure = min(circle(x, y, 16, 12.5, 5.2), max(circle(x, y, 16, 29, 10.5), disc + 0.0))
    out = over(out, (0xA6, 0xA6, 0xB2), cover(max(figure, disc)))
    return out


def main():
    write_png(os.path.join(HERE, "icon.png"), 512, 512, render(512, 512, logo))
    write_png(os.path.join(HERE, "login.png"), 320, 303, render(320, 303, login_art, samples=2))
    write_png(os.path.join(HERE, "default-avatar.png"), 32, 32, render(32, 32, default_avatar, samples=4))


if __name__ == "__main__":
    main()

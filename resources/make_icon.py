#!/usr/bin/env python3
"""Draws the program icon and writes its pictures for the resource script.

The picture: a chip seen from above, pins on all four sides, with a white
arrow pointing down into it (new contents going into the unit). Six sizes,
16 to 256 pixels, 32 bits per pixel with alpha, each stored as a bitmap (not
PNG) so that every Windows version can show every size. The output depends
only on this script: no time, no randomness.

Both icon groups of the program list the same pictures, so they are written
as loose pieces that the resource script takes once each: icon_1.dib to
icon_6.dib (the images, smallest first, resource ids 1 to 6) and
icon_group.bin (the group directory naming them), instead of a .ico file
that the resource compiler would copy once per group.

Usage: make_icon.py OUTPUT_DIR
"""

import os
import struct
import sys

SIZES = (16, 32, 48, 64, 128, 256)

# Colours as (red, green, blue, alpha), 0..1.
BODY = (0.16, 0.22, 0.30, 1.0)
BODY_EDGE = (0.32, 0.42, 0.54, 1.0)
PIN = (0.85, 0.68, 0.25, 1.0)
ARROW = (1.0, 1.0, 1.0, 1.0)
MARK = (0.35, 0.80, 0.45, 1.0)


# Shapes in unit coordinates (0..1 across the icon, y downwards). Each is
# convex: a pixel whose four corners are inside is wholly inside.
def rect(x0, y0, x1, y1):
    return ((x0, y0, x1, y1), lambda x, y: x0 <= x <= x1 and y0 <= y <= y1)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return ((x0, y0, x1, y1), inside)


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    xs, ys = (a[0], b[0], c[0]), (a[1], b[1], c[1])
    return ((min(xs), min(ys), max(xs), max(ys)), inside)


def picture():
    """The layers, back to front, as (shape, colour)."""
    layers = []
    pins = 4
    for i in range(pins):
        # Pins spaced evenly along each side of the body.
        c = 0.29 + i * (0.42 / (pins - 1))
        w = 0.035
        layers.append((rect(c - w, 0.06, c + w, 0.20), PIN))
        layers.append((rect(c - w, 0.80, c + w, 0.94), PIN))
        layers.append((rect(0.06, c - w, 0.20, c + w), PIN))
        layers.append((rect(0.80, c - w, 0.94, c + w), PIN))
    layers.append((rounded_rect(0.15, 0.15, 0.85, 0.85, 0.08), BODY_EDGE))
    layers.append((rounded_rect(0.19, 0.19, 0.81, 0.81, 0.05), BODY))
    # The arrow: a shaft and a head, ending on a bar.
    layers.append((rect(0.43, 0.25, 0.57, 0.52), ARROW))
    layers.append((triangle((0.30, 0.50), (0.70, 0.50), (0.50, 0.68)), ARROW))
    layers.append((rect(0.30, 0.70, 0.70, 0.75), MARK))
    return layers


def coverage(inside, px, py, size, samples):
    """The share of pixel (px, py) that lies inside the shape."""
    corners = (
        inside(px / size, py / size),
        inside((px + 1) / size, py / size),
        inside(px / size, (py + 1) / size),
        inside((px + 1) / size, (py + 1) / size),
    )
    if all(corners):
        return 1.0
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            if inside((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size):
                hits += 1
    return hits / (samples * samples)


def render(size):
    """Straight (not premultiplied) BGRA bytes, rows top to bottom."""
    # Premultiplied colour and alpha per pixel while compositing.
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]
    samples = 4
    for (bbox, inside), (r, g, b, a) in picture():
        x0, y0, x1, y1 = bbox
        for py in range(max(0, int(y0 * size) - 1), min(size, int(y1 * size) + 2)):
            for px in range(max(0, int(x0 * size) - 1), min(size, int(x1 * size) + 2)):
                cover = coverage(inside, px, py, size, samples) * a
                if cover == 0.0:
                    continue
                p = pixels[py * size + px]
                keep = 1.0 - cover
                p[0] = r * cover + p[0] * keep
                p[1] = g * cover + p[1] * keep
                p[2] = b * cover + p[2] * keep
                p[3] = cover + p[3] * keep
    out = bytearray()
    for r, g, b, a in pixels:
        if a == 0.0:
            out += b"\0\0\0\0"
            continue
        out += bytes(min(255, round(c / a * 255)) for c in (b, g, r))
        out.append(min(255, round(a * 255)))
    return bytes(out)


def dib(size, bgra):
    """One icon image: header, colour rows bottom-up, then the AND mask."""
    row = size * 4
    colour = b"".join(bgra[y * row:(y + 1) * row] for y in reversed(range(size)))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(size)):
        bits = bytearray(mask_row)
        for x in range(size):
            if bgra[y * row + x * 4 + 3] == 0:  # fully transparent
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def group_directory(images):
    """The group icon resource: a header, then one 14-byte entry per image
    that names the image by its resource id (1, 2, ...)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    for ident, (size, data) in enumerate(images, 1):
        side = 0 if size == 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHIH", side, side, 0, 0, 1, 32, len(data), ident)
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    images = [(size, dib(size, render(size))) for size in SIZES]
    for ident, (_, data) in enumerate(images, 1):
        with open(os.path.join(out, "icon_%d.dib" % ident), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "icon_group.bin"), "wb") as f:
        f.write(group_directory(images))


if __name__ == "__main__":
    main()

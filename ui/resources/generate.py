#!/usr/bin/env python3
"""Draws the UI's own images into this folder: a knob film strip at two densities and a close
icon. Plain Python (zlib for PNG); run it again after changing the drawing."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples."""
    raw = b"".join(b"\x00" + b"".join(struct.pack("BBBB", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def knob_frame(size, position):
    """One knob: a dark disc, a lit arc from the start angle to the position, a pointer."""
    c = (size - 1) / 2.0
    radius = size * 0.45
    start, end = math.radians(225), math.radians(-45)
    angle = start + (end - start) * position
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, c - y
            d = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            if a < math.radians(-90):
                a += 2 * math.pi
            pixel = (0, 0, 0, 0)
            if d <= radius:
                shade = int(40 + 30 * (1 - d / radius))
                pixel = (shade, shade, shade + 6, 255)
                if d >= radius * 0.78 and angle <= a <= start:
                    pixel = (90, 200, 255, 255)
                px, py = math.cos(angle), math.sin(angle)
                along = dx * px + dy * py
                across = abs(-dx * py + dy * px)
                if 0 <= along <= radius * 0.7 and across <= size * 0.04:
                    pixel = (240, 240, 240, 255)
            row.append(pixel)
        rows.append(row)
    return rows


def film_strip(size, frames):
    rows = []
    for i in range(frames):
        rows.extend(knob_frame(size, i / (frames - 1)))
    return rows


def main():
    frames = 20
    for scale, name in ((1, "knob.png"), (2, "knob@2x.png")):
        size = 32 * scale
        write_png(os.path.join(HERE, "images", name), size, size * frames, film_strip(size, frames))
    with open(os.path.join(HERE, "icons", "close.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">\n'
                '  <circle cx="12" cy="12" r="11" fill="#000000"/>\n'
                '  <path d="M7 7 L17 17 M17 7 L7 17" stroke="#ffffff" stroke-width="2.5" stroke-linecap="round"/>\n'
                '</svg>\n')


if __name__ == "__main__":
    main()

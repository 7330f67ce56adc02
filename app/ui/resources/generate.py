#!/usr/bin/env python3
"""Draws the app's own pictures into resource/: per device folder the main view's background
(_bkg.png) and the About picture (_about.png) at the layout's window size, the preferences
button's drawables, and in common/ the loader logo, the volume handle and the keyboard toggle.
Plain Python (zlib for PNG); run it again after changing the drawing."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "resource")

FOLDERS = {
    "ipad": (1024, 768),
    "iphone_480": (480, 320),
    "iphone_568": (568, 320),
    "iphone_667": (667, 375),
    "iphone_736": (736, 414),
    "iphone_812": (812, 375),
    "iphone_896": (896, 414),
}


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def background(width, height):
    """Dark walnut: a vertical fade with faint horizontal grain."""
    def pixel(x, y):
        t = y / max(1, height - 1)
        grain = 6 if (y * 7 + (x // 64) * 3) % 23 == 0 else 0
        base = 38 - int(18 * t) + grain
        return (base + 10, base + 4, base, 255)
    return pixel


def about(width, height):
    """Black with an amber frame and a thin rule where the version text goes."""
    def pixel(x, y):
        edge = min(x, y, width - 1 - x, height - 1 - y)
        if edge < 3:
            return (255, 178, 70, 255)
        if abs(y - height // 5) < 1 and width // 5 < x < width - width // 5:
            return (255, 178, 70, 160)
        return (12, 12, 14, 255)
    return pixel


def logo(size_w, size_h):
    """A stylised K of two amber strokes inside a ring."""
    cx, cy = size_w / 2, size_h / 2
    r = min(size_w, size_h) * 0.45
    def pixel(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        a = 0
        if abs(d - r) < 2.5:
            a = 255
        elif abs(dx + r * 0.3) < 4 and abs(dy) < r * 0.6:
            a = 255
        elif abs(abs(dy) - (dx + r * 0.25)) < 4 and -r * 0.3 < dx < r * 0.45 and abs(dy) < r * 0.6:
            a = 255
        return (255, 178, 70, a)
    return pixel


def volume_handle(w, h):
    """A light rounded handle."""
    def pixel(x, y):
        inside = 2 <= x < w - 2 and 1 <= y < h - 1
        return (230, 230, 230, 255 if inside else 0)
    return pixel


PREFS_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="109" height="36" viewBox="0 0 109 36">
  <rect x="40" y="9" width="29" height="3" fill="#{fill}"/>
  <rect x="40" y="16.5" width="29" height="3" fill="#{fill}"/>
  <rect x="40" y="24" width="29" height="3" fill="#{fill}"/>
</svg>
"""

TOGGLE_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="88" height="52" viewBox="0 0 88 52">
  <rect x="4" y="8" width="80" height="40" rx="4" fill="#c8c8c8"/>
  <g fill="#000000">
    <rect x="12" y="16" width="6" height="24"/><rect x="22" y="16" width="6" height="24"/>
    <rect x="32" y="16" width="6" height="24"/><rect x="42" y="16" width="6" height="24"/>
    <rect x="52" y="16" width="6" height="24"/><rect x="62" y="16" width="6" height="24"/>
    <rect x="72" y="16" width="6" height="24"/>
  </g>
</svg>
"""


def main():
    for folder, (w, h) in FOLDERS.items():
        path = os.path.join(ROOT, folder)
        os.makedirs(path, exist_ok=True)
        write_png(os.path.join(path, "_bkg.png"), w, h, background(w, h))
        write_png(os.path.join(path, "_about.png"), w, h, about(w, h))
        # Black is replaced by the button's state colours when the drawable is loaded.
        with open(os.path.join(path, "btn_prefs_off.svg"), "w") as f:
            f.write(PREFS_SVG.format(fill="000000"))
        with open(os.path.join(path, "btn_prefs_on.svg"), "w") as f:
            f.write(PREFS_SVG.format(fill="000000"))
    common = os.path.join(ROOT, "common")
    os.makedirs(common, exist_ok=True)
    write_png(os.path.join(common, "kestrova-logo.png"), 256, 256, logo(256, 256))
    write_png(os.path.join(common, "volume.png"), 14, 22, volume_handle(14, 22))
    with open(os.path.join(common, "keyboard_toggle.svg"), "w") as f:
        f.write(TOGGLE_SVG)


if __name__ == "__main__":
    main()

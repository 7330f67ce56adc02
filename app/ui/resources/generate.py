#!/usr/bin/env python3
"""Draws the app's own pictures into resource/: per device folder (and its "_AU" twin for the
plug-in) the main view's background (_bkg.png) and the About picture (_about.png) at the layout's
window size, the preferences button's drawables, and in common/ the loader logo, the volume handle, the keyboard toggle,
the host transport bar's button images and the JACK host's icon.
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

# The preset bar's buttons: a list (menu), and arrows back and forward; black takes the
# button's state colours.
PRESET_MENU_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="34" height="36" viewBox="0 0 34 36">
  <path d="M10 14 L24 14 L17 23 Z" fill="#000000"/>
</svg>
"""

PRESET_ARROW_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="61" height="36" viewBox="0 0 61 36">
  <rect x="2" y="4" width="57" height="28" rx="4" fill="none" stroke="#000000" stroke-width="2"/>
  <path d="{path}" fill="#000000"/>
</svg>
"""
ARROW_BACK = "M36 10 L36 26 L24 18 Z"
ARROW_FORWARD = "M25 10 L25 26 L37 18 Z"

# The keyboard panel's buttons: an outlined box with a small sign, filled when on.
KEYBOARD_BUTTON_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="160" height="52" viewBox="0 0 160 52">
  <rect x="3" y="5" width="154" height="42" rx="6" fill="{fill}" stroke="#000000" stroke-width="2"/>
  {sign}
</svg>
"""
# "UnLock" shows the keyboards' lock: off (they play) a closed padlock, on (they scroll) an open
# one, its shackle's right leg out of the body.
PADLOCK = ('<path d="{shackle}" fill="none" stroke="#{{ink}}" stroke-width="3"/>'
           '<rect x="66" y="24" width="28" height="16" fill="#{{ink}}"/>')
KEYBOARD_SIGNS = {
    "unlock": (PADLOCK.format(shackle="M70 24 L70 18 A10 10 0 0 1 90 18 L90 24"),
               PADLOCK.format(shackle="M70 24 L70 18 A10 10 0 0 1 90 18")),
    "sustain": '<rect x="62" y="28" width="36" height="8" rx="3" fill="#{ink}"/>'
               '<rect x="77" y="14" width="6" height="16" fill="#{ink}"/>',
    "split": '<rect x="60" y="14" width="40" height="9" fill="#{ink}"/>'
             '<rect x="60" y="29" width="40" height="9" fill="#{ink}"/>',
}

TOGGLE_DOWN_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="66" height="31" viewBox="0 0 66 31">
  <path d="M21 10 L45 10 L33 22 Z" fill="#c8c8c8"/>
</svg>
"""

# The host transport bar's buttons (black becomes the button's state colours): play; record, whose
# file keeps the small play image's name; rewind, in the file named for the forward image.
TRANSPORT_SVGS = {
    "edit-footer_play_16x16.svg": """<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <path d="M4 2 L14 8 L4 14 Z" fill="#000000"/>
</svg>
""",
    "edit-footer_play_14x14.svg": """<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14">
  <circle cx="7" cy="7" r="5" fill="#000000"/>
</svg>
""",
    "edit-footer_forward_16x16.svg": """<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <path d="M8 3 L1 8 L8 13 Z M15 3 L8 8 L15 13 Z" fill="#000000"/>
</svg>
""",
}

# The desktop's host is the JACK transport: a jack plug in a ring, drawn as it is (not recoloured).
HOST_JACK_SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="30" height="30" viewBox="0 0 30 30">
  <circle cx="15" cy="15" r="12.5" fill="#09d4bb"/>
  <rect x="12" y="5" width="6" height="11" rx="1" fill="#131313"/>
  <rect x="13.5" y="16" width="3" height="9" fill="#131313"/>
</svg>
"""


def main():
    # The plug-in reads its pictures from the same folders with "_AU" added to their names.
    for folder, (w, h) in [(name + suffix, size) for name, size in FOLDERS.items() for suffix in ("", "_AU")]:
        path = os.path.join(ROOT, folder)
        os.makedirs(path, exist_ok=True)
        write_png(os.path.join(path, "_bkg.png"), w, h, background(w, h))
        write_png(os.path.join(path, "_about.png"), w, h, about(w, h))
        # Black is replaced by the button's state colours when the drawable is loaded.
        with open(os.path.join(path, "btn_prefs_off.svg"), "w") as f:
            f.write(PREFS_SVG.format(fill="000000"))
        with open(os.path.join(path, "btn_prefs_on.svg"), "w") as f:
            f.write(PREFS_SVG.format(fill="000000"))
        with open(os.path.join(path, "btn_preset-menu.svg"), "w") as f:
            f.write(PRESET_MENU_SVG)
        for name, arrow in (("bw", ARROW_BACK), ("fw", ARROW_FORWARD)):
            for state in ("off", "on"):
                with open(os.path.join(path, "btn_preset-%s_%s.svg" % (name, state)), "w") as f:
                    f.write(PRESET_ARROW_SVG.format(path=arrow))
    common = os.path.join(ROOT, "common")
    os.makedirs(common, exist_ok=True)
    write_png(os.path.join(common, "kestrova-logo.png"), 256, 256, logo(256, 256))
    write_png(os.path.join(common, "volume.png"), 14, 22, volume_handle(14, 22))
    with open(os.path.join(common, "keyboard_toggle.svg"), "w") as f:
        f.write(TOGGLE_SVG)
    with open(os.path.join(common, "keyboard_toggle_down.svg"), "w") as f:
        f.write(TOGGLE_DOWN_SVG)
    for name, text in TRANSPORT_SVGS.items():
        with open(os.path.join(common, name), "w") as f:
            f.write(text)
    with open(os.path.join(common, "host_jack_30x30.svg"), "w") as f:
        f.write(HOST_JACK_SVG)
    for name, signs in KEYBOARD_SIGNS.items():
        # Off: an outline with a light sign; on: filled, the sign dark. A pair gives each state
        # its own sign.
        off_sign, on_sign = signs if isinstance(signs, tuple) else (signs, signs)
        for state, fill, ink, sign in (("off", "none", "c8c8c8", off_sign), ("on", "#09d4bb", "131313", on_sign)):
            with open(os.path.join(common, "btn_keyboard_%s-%s.svg" % (name, state)), "w") as f:
                f.write(KEYBOARD_BUTTON_SVG.format(fill=fill, sign=sign.format(ink=ink)))


if __name__ == "__main__":
    main()

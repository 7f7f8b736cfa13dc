#!/usr/bin/python3
"""The README's screenshot script runs on the test desktop and gives three real pictures: each
framed by the desktop's background, with something drawn inside.

    check_screenshots.py SOURCE_DIR EXE
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image

from report import report

NAMES = ["main-window.png", "tray-menu.png", "countdown-tooltip.png"]
BACKGROUND = (0x2B, 0x30, 0x3B)


def check(path):
    with Image.open(path) as img:
        rgb = img.convert("RGB")
    w, h = rgb.size
    corners = {rgb.getpixel((0, 0)), rgb.getpixel((w - 1, 0)), rgb.getpixel((0, h - 1))}
    inside = rgb.crop((w // 4, h // 4, 3 * w // 4, 3 * h // 4))
    colours = len(inside.getcolors(maxcolors=1 << 16) or [])
    ok = corners == {BACKGROUND} and colours >= 8 and w >= 64 and h >= 64
    return ok, f"{os.path.basename(path)}: {w}x{h}, corners {sorted(corners)}, {colours} colours inside"


def main(source, exe):
    with tempfile.TemporaryDirectory() as out:
        res = subprocess.run([os.path.join(source, "scripts", "screenshots"), "--exe", exe,
                              "--out", out])
        if res.returncode != 0:
            return report([(False, f"scripts/screenshots exited with {res.returncode}")])
        results = [check(os.path.join(out, n)) if os.path.exists(os.path.join(out, n))
                   else (False, f"{n} was not written") for n in NAMES]
    return report(results)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))

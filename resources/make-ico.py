#!/usr/bin/python3
"""Regenerates lumivel.ico from lumivel.svg.

The .ico is committed so that a Windows build needs neither rsvg-convert nor
Pillow. Run this after changing the artwork:

    /usr/bin/python3 resources/make-ico.py [OUTPUT.ico]

The output depends only on the SVG (and the rsvg/Pillow versions): no
timestamps, no dithering, a fixed palette order.
"""

import io
import os
import struct
import subprocess
import sys

from PIL import Image

SIZE = 32
COLOURS = 256
# Index 0 is reserved for masked-out pixels: black XOR data leaves the
# screen untouched wherever the AND mask is set.
TRANSPARENT_INDEX = 0
ALPHA_THRESHOLD = 128

HERE = os.path.dirname(os.path.abspath(__file__))


def render(svg_path):
    try:
        png = subprocess.run(
            ["rsvg-convert", "-w", str(SIZE), "-h", str(SIZE), "-f", "png", svg_path],
            check=True,
            stdout=subprocess.PIPE,
        ).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit("make-ico.py: cannot render %s: %s" % (svg_path, e))
    image = Image.open(io.BytesIO(png))
    image.load()
    return image.convert("RGBA")


def quantize(rgba):
    """Returns (palette as 256 RGB tuples, pixel indices row-major top-down, opaque flags)."""
    pixels = list(rgba.getdata())
    opaque = [a >= ALPHA_THRESHOLD for (_, _, _, a) in pixels]
    solid = [(r, g, b) for (r, g, b, _), o in zip(pixels, opaque) if o]

    # Build the palette from the visible pixels only, so the transparent
    # surround does not waste entries; one slot is kept for TRANSPARENT_INDEX.
    sample = Image.new("RGB", (max(len(solid), 1), 1))
    sample.putdata(solid or [(0, 0, 0)])
    paletted = sample.quantize(
        colors=COLOURS - 1, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE
    )
    raw = paletted.getpalette()[: 3 * (COLOURS - 1)]
    raw += [0] * (3 * (COLOURS - 1) - len(raw))
    palette = [(0, 0, 0)] + [tuple(raw[i : i + 3]) for i in range(0, len(raw), 3)]

    mapped = iter(paletted.getdata())
    indices = [next(mapped) + 1 if o else TRANSPARENT_INDEX for o in opaque]
    return palette, indices, opaque


def dib(palette, indices, opaque):
    xor_stride = (SIZE * 8 + 31) // 32 * 4
    and_stride = (SIZE + 31) // 32 * 4

    xor_rows = []
    and_rows = []
    # DIB rows are stored bottom-up.
    for y in range(SIZE - 1, -1, -1):
        row = bytes(indices[y * SIZE : (y + 1) * SIZE])
        xor_rows.append(row + bytes(xor_stride - len(row)))
        mask = bytearray(and_stride)
        for x in range(SIZE):
            if not opaque[y * SIZE + x]:
                mask[x // 8] |= 0x80 >> (x % 8)
        and_rows.append(bytes(mask))
    xor_data = b"".join(xor_rows)
    and_data = b"".join(and_rows)

    header = struct.pack(
        "<IiiHHIIiiII",
        40,  # biSize
        SIZE,  # biWidth
        SIZE * 2,  # biHeight covers the XOR image and the AND mask
        1,  # biPlanes
        8,  # biBitCount
        0,  # biCompression = BI_RGB
        len(xor_data) + len(and_data),  # biSizeImage
        0,
        0,
        COLOURS,  # biClrUsed
        0,
    )
    quads = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + quads + xor_data + and_data


def ico(image_data):
    icondir = struct.pack("<HHH", 0, 1, 1)  # reserved, type 1 = icon, one image
    entry = struct.pack(
        "<BBBBHHII",
        SIZE,
        SIZE,
        0,  # colour count: 0 means 256 or more
        0,
        1,  # planes
        8,  # bits per pixel
        len(image_data),
        len(icondir) + 16,
    )
    return icondir + entry + image_data


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make-ico.py [OUTPUT.ico]\n")
        return 2
    output = argv[1] if len(argv) == 2 else os.path.join(HERE, "lumivel.ico")
    rgba = render(os.path.join(HERE, "lumivel.svg"))
    if rgba.size != (SIZE, SIZE):
        sys.stderr.write("make-ico.py: rsvg-convert gave %dx%d\n" % rgba.size)
        return 1
    data = ico(dib(*quantize(rgba)))
    tmp = output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

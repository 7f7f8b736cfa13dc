#!/usr/bin/python3
"""Cross-checks the Windows resources on Linux.

Compiles resources/lumivel.rc with the MinGW resource compiler, reads the
binary .res back with its own parser and compares it, the icon and the
manifest against what the executable must carry. Also checks that the
committed .ico is what make-ico.py makes from the SVG.

    check_resources.py [REPO_ROOT [EXE]]

With EXE, the same checks are made on the resources of the built executable instead.

Exit status 0 when every check passes.
"""

import io
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

WINDRES = "i686-w64-mingw32-windres"

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24
LANG_EN_US = 0x0409

# (type, name) of every resource the executable may carry.
EXPECTED_RESOURCES = {(RT_GROUP_ICON, "ICON"), (RT_ICON, 1), (RT_MANIFEST, 1)}

# Field values of the single image in the icon group and of its DIB.
EXPECTED_GROUP_ENTRY = {"width": 32, "height": 32, "colours": 0, "reserved": 0,
                        "planes": 1, "bits": 8, "id": 1}
EXPECTED_DIB = {"size": 40, "width": 32, "height": 64, "planes": 1, "bits": 8,
                "compression": 0}

ASM = "{urn:schemas-microsoft-com:asm.v1}"
XML_DECL = b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
EXPECTED_IDENTITY = {"name": "Corvath.Lumivel", "processorArchitecture": "x86",
                     "version": "1.0.0.0", "type": "win32"}
EXPECTED_COMCTL = {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                   "version": "6.0.0.0", "processorArchitecture": "x86",
                   "publicKeyToken": "6595b64144ccf1df", "language": "*"}

# The build makes the manifest from this template for its architecture; what ships is x86.
MANIFEST_TEMPLATE = os.path.join("resources", "lumivel.manifest.in")
SHIPPED_ARCH = b"x86"

SVG = "{http://www.w3.org/2000/svg}"
# What the toolkit's built-in SVG rasteriser cannot draw, or should not fetch.
SVG_FORBIDDEN = {"style", "filter", "mask", "clipPath", "pattern", "text", "image",
                 "use", "foreignObject", "script"}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok   %s" % name)
        else:
            self.failed += 1
            print("FAIL %s%s" % (name, (": " + detail) if detail else ""))
        return ok


# --- .res reader -----------------------------------------------------------

class ResError(Exception):
    pass


def align4(n):
    return (n + 3) & ~3


def read_id(buf, pos, end):
    """Reads a TYPE or NAME field: an ordinal (0xFFFF, id) or a NUL-terminated UTF-16 string."""
    if pos + 2 > end:
        raise ResError("header ends inside a type or name at %d" % pos)
    (first,) = struct.unpack_from("<H", buf, pos)
    if first == 0xFFFF:
        if pos + 4 > end:
            raise ResError("truncated ordinal at %d" % pos)
        return struct.unpack_from("<H", buf, pos + 2)[0], pos + 4
    chars = []
    while True:
        if pos + 2 > end:
            raise ResError("unterminated name at %d" % pos)
        (c,) = struct.unpack_from("<H", buf, pos)
        pos += 2
        if c == 0:
            return struct.pack("<%dH" % len(chars), *chars).decode("utf-16-le"), pos
        chars.append(c)


def parse_res(buf):
    entries = []
    pos = 0
    while pos < len(buf):
        if pos + 8 > len(buf):
            raise ResError("trailing %d bytes at %d" % (len(buf) - pos, pos))
        data_size, header_size = struct.unpack_from("<II", buf, pos)
        header_end = pos + header_size
        if header_size < 32 or header_end > len(buf):
            raise ResError("bad HeaderSize %d at %d" % (header_size, pos))
        rtype, p = read_id(buf, pos + 8, header_end)
        name, p = read_id(buf, p, header_end)
        p = pos + align4(p - pos)
        if p + 16 != header_end:
            raise ResError("HeaderSize %d does not match its fields at %d" % (header_size, pos))
        data_version, memory_flags, language, version, characteristics = struct.unpack_from(
            "<IHHII", buf, p)
        if header_end + data_size > len(buf):
            raise ResError("data of %d bytes runs past the end at %d" % (data_size, pos))
        entries.append({
            "type": rtype, "name": name, "data_version": data_version,
            "memory_flags": memory_flags, "language": language, "version": version,
            "characteristics": characteristics, "header_size": header_size,
            "data": buf[header_end:header_end + data_size],
        })
        pos = align4(header_end + data_size)
    return entries


def is_empty_leader(e):
    return (e["header_size"] == 32 and e["type"] == 0 and e["name"] == 0 and not e["data"]
            and e["data_version"] == 0 and e["memory_flags"] == 0 and e["language"] == 0
            and e["version"] == 0 and e["characteristics"] == 0)


# --- icon helpers ----------------------------------------------------------

def ico_image(ico):
    """The one image of an .ico file, checked against its directory."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if (reserved, kind, count) != (0, 1, 1):
        raise ValueError("ICONDIR is %r, expected one icon image" % ((reserved, kind, count),))
    size, offset = struct.unpack_from("<II", ico, 6 + 8)
    if offset + size != len(ico):
        raise ValueError("image at %d+%d does not end the %d-byte file" % (offset, size, len(ico)))
    return ico[offset:offset + size]


def decode_dib(dib):
    """Decodes an 8-bpp icon DIB into top-down rows of (r, g, b, opaque)."""
    width, height2 = struct.unpack_from("<ii", dib, 4)
    height = height2 // 2
    palette = [struct.unpack_from("<BBB", dib, 40 + 4 * i)[::-1] for i in range(256)]
    xor_stride = align4(width)
    and_stride = align4((width + 7) // 8)
    xor_at = 40 + 256 * 4
    and_at = xor_at + xor_stride * height
    if and_at + and_stride * height != len(dib):
        raise ValueError("DIB is %d bytes, expected %d" % (len(dib), and_at + and_stride * height))
    rows = []
    for y in range(height):
        src = height - 1 - y  # stored bottom-up
        row = []
        for x in range(width):
            index = dib[xor_at + src * xor_stride + x]
            masked = dib[and_at + src * and_stride + x // 8] & (0x80 >> (x % 8))
            row.append(palette[index] + (not masked,))
        rows.append(row)
    return rows


def render_svg(svg_path, size):
    from PIL import Image

    png = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg_path],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


# --- the checks ------------------------------------------------------------

def shipped_manifest(root):
    with open(os.path.join(root, MANIFEST_TEMPLATE), "rb") as f:
        return f.read().replace(b"@LUMIVEL_MANIFEST_ARCH@", SHIPPED_ARCH)


def compile_rc(c, root, tmp):
    """lumivel.rc compiled to a .res; its path, or None."""
    rc = os.path.join(root, "resources", "lumivel.rc")
    res_path = os.path.join(tmp, "lumivel.res")
    # The manifest in a folder of its own, named as an include folder, as the build does.
    made = os.path.join(tmp, "made")
    os.makedirs(made)
    with open(os.path.join(made, "lumivel.manifest"), "wb") as f:
        f.write(shipped_manifest(root))
    # Run from elsewhere so that the .rc must find its other files next to itself.
    run = subprocess.run([WINDRES, "-I", made, "-O", "res", rc, "-o", res_path], cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not c.check("windres compiles lumivel.rc", run.returncode == 0, run.stdout.strip()):
        return None
    return res_path


def read_exe(c, exe, tmp):
    """The resources of a built executable as a .res; its path, or None. Through a resource
    script, since going to a .res at once drops their language."""
    script = os.path.join(tmp, "exe.rc")
    res_path = os.path.join(tmp, "exe.res")
    for argv in ([WINDRES, "-i", exe, "-O", "rc", "-o", script],
                 [WINDRES, "-i", script, "-O", "res", "-o", res_path]):
        run = subprocess.run(argv, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        if not c.check("windres reads " + os.path.basename(argv[2]), run.returncode == 0,
                       run.stdout.strip()):
            return None
    return res_path


def check_res(c, root, res_path):
    if res_path is None:
        return
    with open(res_path, "rb") as f:
        buf = f.read()
    try:
        entries = parse_res(buf)
    except ResError as e:
        c.check(".res parses", False, str(e))
        return
    c.check(".res starts with the empty 32-byte entry",
            bool(entries) and is_empty_leader(entries[0]),
            repr({k: v for k, v in entries[0].items() if k != "data"}) if entries else "empty")
    resources = entries[1:]
    keys = [(e["type"], e["name"]) for e in resources]
    c.check("resources are exactly %s" % sorted(EXPECTED_RESOURCES, key=str),
            sorted(keys, key=str) == sorted(EXPECTED_RESOURCES, key=str), "got %r" % keys)
    wrong_lang = [(k, hex(e["language"])) for k, e in zip(keys, resources)
                  if e["language"] != LANG_EN_US]
    c.check("every resource is English (United States)", not wrong_lang, repr(wrong_lang))

    by_key = {(e["type"], e["name"]): e["data"] for e in resources}
    group = by_key.get((RT_GROUP_ICON, "ICON"))
    image = by_key.get((RT_ICON, 1))
    manifest = by_key.get((RT_MANIFEST, 1))

    if group is not None and len(group) >= 6:
        header = struct.unpack_from("<HHH", group, 0)
        ok = header == (0, 1, 1) and len(group) == 6 + 14
        if c.check("icon group holds exactly one image", ok,
                   "header %r, %d bytes" % (header, len(group))):
            w, h, colours, reserved, planes, bits, size, ident = struct.unpack_from(
                "<BBBBHHIH", group, 6)
            got = {"width": w, "height": h, "colours": colours, "reserved": reserved,
                   "planes": planes, "bits": bits, "id": ident}
            c.check("icon group entry is 32x32, 256 colours, 1 plane, 8 bpp, id 1",
                    got == EXPECTED_GROUP_ENTRY, "got %r" % got)
            c.check("icon group entry size matches the RT_ICON data",
                    image is not None and size == len(image),
                    "entry says %d, image is %s" % (size, len(image) if image else None))
    else:
        c.check("icon group present and readable", False, repr(group))

    if image is not None and len(image) >= 40:
        fields = struct.unpack_from("<IiiHHI", image, 0)
        got = dict(zip(["size", "width", "height", "planes", "bits", "compression"], fields))
        c.check("RT_ICON is a 32x64, 1-plane, 8-bpp BITMAPINFOHEADER",
                got == EXPECTED_DIB, "got %r" % got)
        try:
            with open(os.path.join(root, "resources", "lumivel.ico"), "rb") as f:
                committed = ico_image(f.read())
            c.check("RT_ICON is the image of the committed lumivel.ico", image == committed)
        except (OSError, ValueError, struct.error) as e:
            c.check("committed lumivel.ico is readable", False, str(e))
    else:
        c.check("RT_ICON present and readable", False, repr(image))

    if manifest is not None:
        check_manifest(c, manifest, shipped_manifest(root))
    else:
        c.check("manifest resource present", False)


def check_manifest(c, data, shipped):
    c.check("manifest resource is lumivel.manifest.in's for x86, byte for byte", shipped == data)
    c.check("manifest starts with a standalone UTF-8 declaration",
            data.startswith(XML_DECL), repr(data[:len(XML_DECL)]))
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        c.check("manifest parses as XML", False, str(e))
        return
    problems = []
    if root.tag != ASM + "assembly":
        problems.append("root is %s" % root.tag)
    if root.attrib != {"manifestVersion": "1.0"}:
        problems.append("root attributes %r" % root.attrib)
    kids = list(root)
    tags = [k.tag for k in kids]
    want = [ASM + "assemblyIdentity", ASM + "description", ASM + "dependency"]
    if tags != want:
        problems.append("children %r" % tags)
    else:
        identity, description, dependency = kids
        if identity.attrib != EXPECTED_IDENTITY or len(identity):
            problems.append("assemblyIdentity %r" % identity.attrib)
        if description.text != "Executable" or len(description):
            problems.append("description %r" % description.text)
        path = [ASM + "dependentAssembly", ASM + "assemblyIdentity"]
        node = dependency
        for tag in path:
            inner = list(node)
            if [k.tag for k in inner] != [tag]:
                problems.append("under %s: %r" % (node.tag, [k.tag for k in inner]))
                break
            node = inner[0]
        else:
            if node.attrib != EXPECTED_COMCTL or len(node):
                problems.append("Common-Controls identity %r" % node.attrib)
    c.check("manifest content, order and attributes", not problems, "; ".join(problems))


def check_ico(c, root, tmp):
    script = os.path.join(root, "resources", "make-ico.py")
    committed_path = os.path.join(root, "resources", "lumivel.ico")
    fresh = os.path.join(tmp, "fresh.ico")
    run = subprocess.run([sys.executable, script, fresh], cwd=tmp, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    if c.check("make-ico.py runs", run.returncode == 0, run.stdout.strip()):
        with open(fresh, "rb") as a, open(committed_path, "rb") as b:
            c.check("make-ico.py reproduces the committed lumivel.ico", a.read() == b.read())

    # Decode the committed icon independently and hold it against the artwork:
    # catches a flipped row order, swapped colour channels or an inverted mask.
    try:
        with open(committed_path, "rb") as f:
            rows = decode_dib(ico_image(f.read()))
    except (OSError, ValueError, struct.error) as e:
        c.check("lumivel.ico decodes", False, str(e))
        return
    try:
        art = render_svg(os.path.join(root, "resources", "lumivel.svg"), 32)
    except (OSError, subprocess.CalledProcessError) as e:
        c.check("rsvg-convert renders lumivel.svg", False, str(e))
        return
    mask_diff = 0
    worst = 0
    for y in range(32):
        for x in range(32):
            r, g, b, opaque = rows[y][x]
            ar, ag, ab, aa = art.getpixel((x, y))
            if opaque != (aa >= 128):
                mask_diff += 1
            elif opaque:
                worst = max(worst, abs(r - ar), abs(g - ag), abs(b - ab))
            elif (r, g, b) != (0, 0, 0):
                mask_diff += 1  # masked pixels must be black or they tint the screen
    opaque_count = sum(p[3] for row in rows for p in row)
    c.check("icon mask follows the artwork's alpha (and is not empty or full)",
            mask_diff == 0 and 0 < opaque_count < 32 * 32,
            "%d pixels differ, %d opaque" % (mask_diff, opaque_count))
    c.check("icon colours follow the artwork", worst <= 24,
            "largest channel error %d" % worst)


def check_svg(c, root):
    path = os.path.join(root, "resources", "lumivel.svg")
    try:
        with open(path, "rb") as f:
            data = f.read()
        svg = ET.fromstring(data)
    except (OSError, ET.ParseError) as e:
        c.check("lumivel.svg parses as XML", False, str(e))
        return
    box = svg.get("viewBox", "").replace(",", " ").split()
    try:
        x, y, w, h = (float(v) for v in box)
        square = w == h and w > 0
    except ValueError:
        square = False
    c.check("lumivel.svg is an <svg> 256x256 with a square viewBox",
            svg.tag == SVG + "svg" and square
            and svg.get("width") == "256" and svg.get("height") == "256",
            "tag %s, viewBox %r, %sx%s" % (svg.tag, svg.get("viewBox"),
                                           svg.get("width"), svg.get("height")))
    bad = []
    for el in svg.iter():
        local = el.tag.split("}")[-1]
        if local in SVG_FORBIDDEN:
            bad.append("<%s>" % local)
        for attr, value in el.attrib.items():
            a = attr.split("}")[-1]
            if a in ("filter", "mask", "clip-path"):
                bad.append("%s=%r" % (a, value))
            if a == "href" and not value.startswith("#"):
                bad.append("href=%r" % value)
            if "url(" in value and not value.replace(" ", "").startswith("url(#"):
                bad.append("%s=%r" % (a, value))
    c.check("lumivel.svg uses only what the built-in rasteriser draws, under 8 KB",
            not bad and len(data) < 8192, "%s, %d bytes" % (", ".join(bad) or "ok", len(data)))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(here, "..", ".."))
    exe = os.path.abspath(argv[2]) if len(argv) > 2 else None
    c = Checks()
    with tempfile.TemporaryDirectory(prefix="lumivel-res-") as tmp:
        try:
            check_res(c, root, read_exe(c, exe, tmp) if exe else compile_rc(c, root, tmp))
        except FileNotFoundError as e:
            c.check("resource compiler available", False, str(e))
        if not exe:
            check_ico(c, root, tmp)
            check_svg(c, root)
    print("resources: %d passed, %d failed" % (c.passed, c.failed))
    return 0 if c.failed == 0 and c.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

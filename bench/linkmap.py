"""What a Windows executable is made of, read from the map the linker writes beside it
(LUMIVEL_LINK_MAP): the bytes each archive or object file put into the sections the file
holds."""

import os
import re

# Sections that take no room in the file.
_NOT_IN_FILE = re.compile(r"^(\.bss|COMMON|\.debug|\.stab)")
_SECTION = re.compile(r"^ (\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$")
_PLACED = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")


# What the linker makes itself rather than takes from a file, and the archive CMake packs a
# program's own objects into for the link.
_MADE = {"dll stuff": "(base relocations)"}
_OWN = "objects"


def part(source):
    """What an input file is called in the table: its archive, or the object itself."""
    if source in _MADE:
        return _MADE[source]
    m = re.match(r"^(.*)\((.*)\)$", source)
    name = os.path.basename(m.group(1) if m else source)
    name = re.sub(r"\.(a|o|obj)$", "", name)
    if name == _OWN:
        return "(the program's own objects)"
    return name[3:] if m and name.startswith("lib") else name


def sizes(map_path):
    """{part: bytes} over the input sections the linker kept in the file's sections."""
    out = {}
    with open(map_path, errors="replace") as f:
        lines = f.read().split("\n")
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        return out
    pending = None
    for line in lines[start + 1:]:
        placed = _PLACED.match(line)
        if pending and placed:
            section, size, source = pending, int(placed.group(2), 16), placed.group(3)
        else:
            pending = None
            m = _SECTION.match(line)
            if not m or m.group(1).startswith(("*", "0x")):
                continue
            if m.group(2) is None:
                # The name was too long for its column: the rest follows on the next line.
                pending = m.group(1)
                continue
            section, size, source = m.group(1), int(m.group(3), 16), m.group(4)
        pending = None
        # Words the linker script puts in (LONG 0x0) count with the headers.
        if size and not _NOT_IN_FILE.match(section) and not re.match(r"(LONG|load address)",
                                                                      source):
            key = part(source.strip())
            out[key] = out.get(key, 0) + size
    return out


def composition(exes):
    """{program: {part: bytes}} for {program: executable}, each with its map beside it, and
    the rest of the file (headers, alignment) as a part of its own; None where a map is
    missing."""
    out = {}
    for name, exe in exes.items():
        map_path = exe + ".map"
        if not os.path.exists(map_path):
            return None
        parts = sizes(map_path)
        parts["(headers and alignment)"] = os.path.getsize(exe) - sum(parts.values())
        out[name] = parts
    return out

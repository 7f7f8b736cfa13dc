"""What the harness's own checks and the end-to-end tests both use to look at a desktop from
outside: a tray icon of another toolkit than Lumivel's, the harness's own StatusNotifierItem,
clicks and pictures, and the start times that tell a process from one that reused its pid."""

import os
import struct
import subprocess

from PIL import Image

from desktop_processes import Lines, pid_alive, proc_stat_fields

HERE = os.path.dirname(os.path.abspath(__file__))

# A tray icon from a toolkit other than ours, so the tray host is checked on its own.
TRAY_ICON = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname("harnesstray")
icon = Gtk.StatusIcon.new_from_icon_name("dialog-information")
Gtk.main()
"""


def start_time(pid):
    """Kernel start time, so a reused pid is not mistaken for ours."""
    fields = proc_stat_fields(pid)
    return int(fields[19]) if fields else None


def still_running(procs):
    return [pid for pid, started in procs if pid_alive(pid) and start_time(pid) == started]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


# -- the harness's own tray item

STAND_IN = os.path.join(HERE, "stand_in_sni_item.py")
COLOUR = (0xd0, 0x20, 0xa0)


class StandInItem:
    """The harness's own item (stand_in_sni_item.py) and what it reports, line by line."""

    def __init__(self, d, sizes=(22, 32)):
        self.d = d
        self.proc = d.spawn(["/usr/bin/python3", STAND_IN, bytes(COLOUR).hex(),
                             *map(str, sizes)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.name = f"org.kde.StatusNotifierItem-{self.proc.pid}-1"
        self.lines = Lines(self.proc.stdout)
        assert self.said() == ["ready"]

    def said(self, timeout=10):
        return self.lines.next(timeout)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()


def square(size=22):
    """The stand-in item's picture."""
    return Image.new("RGBA", (size, size), COLOUR + (255,))


# -- the pointer, on an X display

def point(d, x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=d.env, check=True, timeout=10)


def click(d, x, y, button):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", str(button)], env=d.env,
                   check=True, timeout=10)


def tooltip_at(d, x, y):
    """The picture of the tooltip Plasma's tray shows with the pointer at (x, y), once it has
    settled; the pointer leaves the tray first, so the tooltip is a new one."""
    point(d, 0, 0)
    assert d.wait_for(lambda: d.plasma_tooltip() is None, 10)
    point(d, x, y)
    seen = [None]

    def settled():
        last, seen[0] = seen[0], d.plasma_tooltip()
        return last is not None and seen[0] is not None and (
            last.size, last.tobytes()) == (seen[0].size, seen[0].tobytes())

    assert d.wait_for(settled, 10, 0.3), "no tooltip showed"
    return seen[0]

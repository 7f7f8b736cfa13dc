"""What Lumivel's tray item is on a StatusNotifierItem host, xfce4-panel's status tray: its
name, its entry in the watcher's list, where the panel draws it, and a person's clicks on it."""

import os
import re

from PIL import Image

from conftest import EXE, assert_ended_cleanly, own_logind_locks, start, wait_for
from desktop_panel import split_item
from test_tray import assert_back, assert_counting

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The build renders the icon next to the executable.
ICONS = os.path.join(os.path.dirname(EXE), "icons")
# The status tray draws its items at 22 px.
PANEL_PIXELS = 22


def embedded_sizes():
    """The icon sizes the build compiles into the program (LUMIVEL_WINDOW_ICON_PIXELS)."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"set\(LUMIVEL_WINDOW_ICON_PIXELS ([\d ]+)\)", f.read())
    return [int(px) for px in found.group(1).split()]


def picture(px):
    return Image.open(os.path.join(ICONS, f"lumivel-{px}.png")).convert("RGBA")


def item_name(app):
    return f"org.kde.StatusNotifierItem-{app.pid}-1"


def registered(app):
    """Entries of the watcher's list that are this copy's item."""
    return [i for i in app.d.sni_items() if split_item(i)[0] == item_name(app)]


def start_with_item(app_factory, d):
    """start(), then wait for the request to be held and the item to be registered."""
    app, win = start(app_factory, d=d)
    assert wait_for(lambda: own_logind_locks(d, app.pid))
    assert wait_for(lambda: registered(app)), "the item never registered with the watcher"
    return app, win


def drawn(app):
    """Where the panel draws the icon, waiting for it: {x, y, width, height}, or None."""
    return app.d.wait_in_panel(picture(PANEL_PIXELS))


def click_item(app, button=1):
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    app.click_at(spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2, button)


def open_item_menu(app):
    """A right click on the icon in the panel; returns the menu the panel opens."""
    click_item(app, button=3)
    found = []
    wait_for(lambda: found.append(app.d.panel_menu()) or found[-1], timeout=5)
    return found[-1] if found else None


def assert_ended_without_item(app, rc):
    assert_ended_cleanly(app, rc)
    assert wait_for(lambda: not registered(app), timeout=3)
    assert item_name(app) not in app.d.bus_names(app.d.session_bus)


def click_back_and_close(app, win):
    """A click on the item brings the counting window back; its close box then ends it."""
    click_item(app)
    assert_back(app, win)
    assert_counting(app, win)
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=5))


def argb(image):
    """An RGBA picture's pixels as ARGB32 in network byte order, alpha first."""
    return b"".join(bytes((a, r, g, b)) for r, g, b, a in image.getdata())

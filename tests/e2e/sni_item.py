"""What Lumivel's tray item is on a StatusNotifierItem host, xfce4-panel's status tray or Plasma's
tray: its name, its entry in the watcher's list, where the host draws it, and a person's clicks
on it."""

import glob
import os
import re
import time

from PIL import Image

from conftest import (EXE, ROOT, assert_back, assert_counting, assert_ended_cleanly,
                      count_in_tray, own_logind_locks, send_to_tray, start, wait_for)
from desktop import DesktopError
from desktop_panel import split_item

# The build renders the icon next to the executable.
ICONS = os.path.join(os.path.dirname(EXE), "icons")
# The status tray and Plasma's tray draw their items at 22 px.
PANEL_PIXELS = 22


def embedded_sizes():
    """The icon sizes the build compiles into the program (LUMIVEL_WINDOW_ICON_PIXELS)."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"set\(LUMIVEL_WINDOW_ICON_PIXELS ([\d ]+)\)", f.read())
    return [int(px) for px in found.group(1).split()]


def picture(px):
    return Image.open(os.path.join(ICONS, f"lumivel-{px}.png")).convert("RGBA")


# The name an install gives the icon in the hicolor theme.
APP_ID = "com.corvath.Lumivel"


def theme_holds_icon(env):
    """Whether the icon theme that a program run with env reads has Lumivel's icon."""
    dirs = [env.get("XDG_DATA_HOME", "")]
    dirs += (env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share").split(":")
    return any(glob.glob(os.path.join(d, "icons", "hicolor", "*", "apps", APP_ID + ".*"))
               for d in dirs if d)


def install_icon(share):
    """Lumivel's icon in the hicolor theme under share, as an install puts it."""
    apps = os.path.join(share, "icons", "hicolor", "48x48", "apps")
    os.makedirs(apps, exist_ok=True)
    picture(48).save(os.path.join(apps, APP_ID + ".png"))


def item_name(app):
    return f"org.kde.StatusNotifierItem-{app.pid}-1"


def registered(app):
    """Entries of the watcher's list that are this copy's item."""
    return [i for i in app.d.sni_items() if split_item(i)[0] == item_name(app)]


def start_with_item(app_factory, d, **kw):
    """start(), then wait for the request to be held and the item to be registered."""
    app, win = start(app_factory, d=d, **kw)
    assert wait_for(lambda: own_logind_locks(d, app.pid))
    assert wait_for(lambda: registered(app)), "the item never registered with the watcher"
    return app, win


def plasma_draws(d):
    return d.plasma in ("tray", "shell")


def drawn(app):
    """Where the host draws the icon, waiting for it: {x, y, width, height}, or None."""
    d = app.d
    if plasma_draws(d):
        # Plasma's tooltip covers the icon while the pointer rests on it, after a right click.
        app.move_pointer_away()
        return d.wait_in_plasma(picture(PANEL_PIXELS))
    return d.wait_in_panel(picture(PANEL_PIXELS))


def click_item(app, button=1):
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    app.click_at(spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2, button)


def host_menu(d):
    """The menu the host has open, or None."""
    return d.plasma_menu() if plasma_draws(d) else d.panel_menu()


def open_item_menu(app):
    """A right click on the icon in the host; returns the menu the host opens."""
    click_item(app, button=3)
    found = []
    wait_for(lambda: found.append(host_menu(app.d)) or found[-1], timeout=10)
    return found[-1] if found else None


def choose_exit(app, menu):
    app.choose(menu, -1)


def exit_by_its_mnemonic(app, menu):
    # The x of E_xit reaches the host's menu as its mnemonic.
    app.press("x")


def choose_show_settings(app, menu):
    app.choose(menu, 0)


def show_settings_by_its_mnemonic(app, menu):
    app.press("s")


def exit_from_the_menu(app, win, way):
    """Exit, chosen one way in the host's menu while counting in the tray, ends the program
    and takes the item and the request along."""
    count_in_tray(app, win)
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_ended_without_item(app, app.wait(timeout=10))
    assert wait_for(lambda: host_menu(app.d) is None, timeout=5)


def show_settings_from_the_menu(app, win, way):
    """Show Settings, chosen one way in the host's menu while counting in the tray, brings the
    window back, still counting."""
    count_in_tray(app, win)
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_back(app, win)
    assert_counting(app, win)
    assert wait_for(lambda: host_menu(app.d) is None, timeout=5)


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


def set_fields(app, win, fields):
    """Types days, hours, minutes and seconds; the focus starts in Days."""
    keys = []
    for value in fields:
        keys += ["ctrl+a", *str(value), "Tab"]
    app.key(win, *keys[:-1])


def watch_tooltips(app, win, fields, watch, texts):
    """Sets the fields, presses Start and reads the item's tooltip as a host does, for watch
    seconds (None: until the program ends): it must show texts in order, "Lumivel" before the
    first tick, and be signalled once per change."""
    d, name = app.d, item_name(app)
    set_fields(app, win, fields)
    log = d.sni_signals(name)
    started = time.monotonic()
    send_to_tray(app, win)
    seen = ["Lumivel"]
    deadline = started + (watch or len(texts) + 1 + 5)
    while time.monotonic() < deadline and app.proc.poll() is None:
        try:
            tooltip = d.sni_prop(name, "ToolTip")
        except DesktopError:
            break  # gone at the end of the countdown
        assert tooltip[0] == "" and tooltip[1] == [] and tooltip[3] == ""
        if tooltip[2] != seen[-1]:
            seen.append(tooltip[2])
        time.sleep(0.05)
    changes = seen[1:]
    # In order, none but these; a tick the machine was too busy for may go unseen.
    assert changes, "the tooltip never changed"
    positions = [texts.index(t) if t in texts else -1 for t in changes]
    assert -1 not in positions and positions == sorted(set(positions)), changes
    assert len(changes) <= log.count("NewToolTip") <= len(texts), log.signals()
    # The last lasts a second before the program ends: unseen on a busy machine, it was
    # still signalled.
    assert changes[-1] == texts[-1] or log.count("NewToolTip") == len(texts), (
        changes, log.signals())
    assert log.count("NewIcon") == 0, log.signals()
    if watch is None:
        assert_ended_without_item(app, app.wait(timeout=10))


# Countdowns and the tooltips they go through: five seconds (every one shown), two minutes
# and a second, a day; the fields set, how long to watch (None: to the end), the texts.
TOOLTIPS = [
    ("five-seconds", (0, 0, 0, 5), None,
     ["4 Seconds", "3 Seconds", "2 Seconds", "1 Seconds", "0 Seconds"]),
    ("two-minutes-and-a-second", (0, 0, 2, 1), 5.0, ["2 Minutes", "1 Minutes"]),
    ("a-day", (1, 0, 0, 0), 5.0, ["23 Hours"]),
]

"""The tray item on a StatusNotifierItem host, xfce4-panel's status tray, as a person there sees
it and as the host reads it over D-Bus."""

import os
import re
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest
from PIL import Image

from conftest import (EXE, Desktop, assert_ended_cleanly, count_in_tray, own_logind_locks,
                      send_to_tray, start, wait_for)
from desktop import DesktopError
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


@pytest.fixture(scope="module")
def sni_desktop():
    """The panel as the StatusNotifierItem host, trayer as the XEmbed one."""
    with Desktop(tray=True, logind=True, panel=True) as d:
        yield d


# -- the item, as the host sees it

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


def argb(image):
    """An RGBA picture's pixels as ARGB32 in network byte order, alpha first."""
    return b"".join(bytes((a, r, g, b)) for r, g, b, a in image.getdata())


# -- registered, read back and drawn

EXPECTED_PROPERTIES = {
    "Category": "ApplicationStatus",
    "Id": "lumivel",
    "Title": "Lumivel",
    "Status": "Active",
    "IconName": "lumivel",
    "OverlayIconName": "",
    "AttentionIconName": "",
    "IconThemePath": "",
    "ToolTip": ("", [], "Lumivel", ""),
    "ItemIsMenu": False,
    "Menu": "/MenuBar",
}


def test_the_item_is_registered_once_drawn_by_the_panel_and_not_docked_in_trayer(
        app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    d = sni_desktop
    assert len(registered(app)) == 1
    assert split_item(registered(app)[0])[1] == "/StatusNotifierItem"
    owner = d._bus_daemon(d.session_bus, "GetConnectionUnixProcessID", "s", item_name(app))[0]
    assert owner == app.pid
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    panel = [d.geometry(w) for w in d.panel_tray_windows()]
    assert any(p["x"] <= spot["x"] and spot["x"] + spot["width"] <= p["x"] + p["width"]
               for p in panel)
    # One icon: the XEmbed one stays away while the item is shown.
    assert app.tray_icons() == []
    assert d.panel_xembed_icons() == []
    assert app.shown(win)


def test_its_properties_read_back_as_set(app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    props = sni_desktop.sni_props(item_name(app))
    assert {k: props.get(k) for k in EXPECTED_PROPERTIES} == EXPECTED_PROPERTIES
    assert isinstance(props["WindowId"], int)
    assert props["WindowId"] in (0, win)


def test_its_pixmaps_are_the_embedded_pictures_in_argb32_network_order(
        app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    pixmaps = sni_desktop.sni_prop(item_name(app), "IconPixmap")
    assert sorted((w, h) for w, h, _ in pixmaps) == [(px, px) for px in embedded_sizes()]
    for w, h, data in pixmaps:
        png = picture(w)
        want = argb(png)
        assert len(data) == len(want) == 4 * w * h
        if data != want:
            order = "RGBA" if data == png.tobytes() else "premultiplied or other"
            first = next(i for i in range(0, len(data), 4) if data[i:i + 4] != want[i:i + 4])
            pytest.fail(f"{w} px pixmap differs from the PNG ({order}); first at pixel "
                        f"{first // 4}: {data[first:first + 4].hex()} for "
                        f"{want[first:first + 4].hex()}")
    # A pixel of its own, read by hand: opaque, alpha first.
    w, h, data = max(pixmaps)
    r, g, b, a = picture(w).getpixel((w // 2, h // 2))
    i = 4 * (h // 2 * w + w // 2)
    assert data[i:i + 4] == bytes((a, r, g, b)) and a == 255


# -- what a person does with it

def test_its_menu_has_our_entries_in_the_layout_the_panel_shows(app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    layout = sni_desktop.dbusmenu_layout(item_name(app), "/MenuBar")
    assert [(e["label"], e["type"], e["enabled"], e["visible"], e["children"])
            for e in layout] == [("_Show Settings", "standard", True, True, []),
                                 ("", "separator", True, True, []),
                                 ("E_xit", "standard", True, True, [])]
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    app.press("Escape")
    assert wait_for(lambda: sni_desktop.panel_menu() is None, timeout=5)
    assert app.proc.poll() is None
    assert app.shown(win)


def choose_exit(app, menu):
    app.choose(menu, -1)


def exit_by_its_mnemonic(app, menu):
    # The x of E_xit reaches the panel's menu as its mnemonic.
    app.press("x")


@pytest.mark.parametrize("way", [choose_exit, exit_by_its_mnemonic])
def test_exit_in_the_panels_menu_ends_the_program_and_takes_the_item_and_request_along(
        app_factory, sni_desktop, way):
    app, win = start_with_item(app_factory, sni_desktop)
    count_in_tray(app, win)
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_ended_without_item(app, app.wait(timeout=5))
    assert wait_for(lambda: sni_desktop.panel_menu() is None, timeout=5)


def choose_show_settings(app, menu):
    app.choose(menu, 0)


def show_settings_by_its_mnemonic(app, menu):
    app.press("s")


@pytest.mark.parametrize("way", [choose_show_settings, show_settings_by_its_mnemonic])
def test_show_settings_in_the_panels_menu_brings_the_window_back(app_factory, sni_desktop, way):
    app, win = start_with_item(app_factory, sni_desktop)
    count_in_tray(app, win)
    way(app, open_item_menu(app))
    assert_back(app, win)
    assert_counting(app, win)


def test_a_left_click_brings_the_hidden_window_back_and_a_minimise_hides_it_again(
        app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    count_in_tray(app, win)
    for _ in range(2):
        click_item(app)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    click_item(app)
    assert_back(app, win)
    assert_counting(app, win)
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=5))


def test_a_left_click_on_a_window_behind_another_gives_it_the_focus(app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    other = sni_desktop.spawn(["xmessage", "-geometry", "+0+40", "another window"],
                              stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: app.active() not in (None, win), timeout=5)
        click_item(app)
        assert_back(app, win)
    finally:
        other.kill()
        other.wait()


# -- the tooltip while counting

def set_fields(app, win, fields):
    """Types days, hours, minutes and seconds; the focus starts in Days."""
    keys = []
    for value in fields:
        keys += ["ctrl+a", *str(value), "Tab"]
    app.key(win, *keys[:-1])


# Fields set, how long to watch (None: until it ends), and the texts the tooltip shows after
# "Lumivel", in order: the largest unit left, from the first tick on.
TOOLTIPS = [
    ("five-seconds", (0, 0, 0, 5), None,
     ["4 Seconds", "3 Seconds", "2 Seconds", "1 Seconds", "0 Seconds"]),
    ("two-minutes-and-a-second", (0, 0, 2, 1), 5.0, ["2 Minutes", "1 Minutes"]),
    ("a-day", (1, 0, 0, 0), 5.0, ["23 Hours"]),
]


@pytest.mark.parametrize("fields,watch,texts", [c[1:] for c in TOOLTIPS],
                         ids=[c[0] for c in TOOLTIPS])
def test_the_tooltip_follows_the_shown_text_and_is_signalled_once_per_change(
        app_factory, sni_desktop, fields, watch, texts):
    app, win = start_with_item(app_factory, sni_desktop)
    d, name = sni_desktop, item_name(app)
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
    assert changes[-1] == texts[-1], changes
    assert len(changes) <= log.count("NewToolTip") <= len(texts), log.signals()
    assert log.count("NewIcon") == 0, log.signals()
    if watch is None:
        assert_ended_without_item(app, app.wait(timeout=10))


# -- hosts that come and go

def test_a_panel_restart_puts_the_item_back_and_meanwhile_the_icon_is_in_trayer(app_factory):
    with Desktop(tray=True, logind=True, panel=True) as d:
        app, win = start_with_item(app_factory, d)
        count_in_tray(app, win)
        for _ in range(2):
            d.stop_panel()
            # trayer is still there: the window stays hidden, its icon moves to trayer.
            assert app.icon(), "the XEmbed icon never appeared in trayer"
            assert app.in_tray(win)
            d.start_panel()
            assert wait_for(lambda: registered(app), timeout=10), "not registered again"
            assert drawn(app), "the panel does not show the icon again"
            assert wait_for(lambda: app.tray_icons() == [], timeout=5)
            assert app.in_tray(win)
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.click_stop(win)
        send_to_tray(app, win)
        choose_exit(app, open_item_menu(app))
        assert_ended_without_item(app, app.wait(timeout=5))


def test_the_panel_going_with_no_other_tray_brings_the_window_to_the_taskbar(app_factory):
    with Desktop(tray=False, logind=True, panel=True) as d:
        app, win = start_with_item(app_factory, d)
        # Alone, the panel is an XEmbed tray too: the item is shown there, not an icon.
        assert drawn(app)
        assert d.panel_xembed_icons() == []
        count_in_tray(app, win)
        d.stop_panel()
        # Hidden in a tray that is gone, the window would be out of reach.
        assert wait_for(lambda: app.minimised(win), timeout=5)
        d.start_panel()
        assert wait_for(lambda: registered(app), timeout=10), "not registered again"
        assert drawn(app), "the panel does not show the icon again"
        assert d.panel_xembed_icons() == []
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.close_box(win)
        assert_ended_without_item(app, app.wait(timeout=5))


def test_a_panel_that_comes_later_takes_the_icon_from_trayer(app_factory):
    with Desktop(tray=True, logind=True) as d:
        app, win = start(app_factory, d=d)
        assert app.icon(), "the icon never appeared in trayer"
        d.start_panel()
        assert wait_for(lambda: registered(app), timeout=10), "the item never registered"
        assert drawn(app)
        assert wait_for(lambda: app.tray_icons() == [], timeout=5)
        count_in_tray(app, win)
        click_item(app)
        assert_back(app, win)
        app.close_box(win)
        assert_ended_without_item(app, app.wait(timeout=5))


def test_without_a_watcher_nothing_of_the_item_is_on_the_bus(app_factory, desktop):
    app, win = start(app_factory, d=desktop)
    assert app.icon(), "the icon never appeared in trayer"
    names = desktop.bus_names_of(desktop.session_bus, app.pid)
    objects = {name: [node.get("name") for node in
                      ET.fromstring(desktop.introspect(desktop.session_bus, name, "/"))]
               for name in names}
    assert ({"names": [n for n in names if not n.startswith(":")], "objects": objects} ==
            {"names": [], "objects": {n: [] for n in names}})
    app.close_box(win)
    assert_ended_cleanly(app, app.wait(timeout=5))

"""The tray item on a StatusNotifierItem host, xfce4-panel's status tray, as a person there sees
it and as the host reads it over D-Bus."""

import subprocess

import pytest

from conftest import Desktop, assert_back, count_in_tray, wait_for
from desktop_panel import split_item
from sni_item import (APP_ID, TOOLTIPS, argb, choose_exit, choose_show_settings, click_back_and_close,
                      click_item, drawn, embedded_sizes, exit_by_its_mnemonic, exit_from_the_menu,
                      item_name, open_item_menu, picture, registered,
                      show_settings_by_its_mnemonic, show_settings_from_the_menu,
                      start_with_item, theme_holds_icon, install_icon, watch_tooltips)


@pytest.fixture(scope="module")
def sni_desktop():
    """The panel as the StatusNotifierItem host, trayer as the XEmbed one."""
    with Desktop(tray=True, logind=True, panel=True) as d:
        yield d


# -- registered, read back and drawn

EXPECTED_PROPERTIES = {
    "Category": "ApplicationStatus",
    "Id": "lumivel",
    "Title": "Lumivel",
    "Status": "Active",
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
    owner = d.bus_daemon(d.session_bus, "GetConnectionUnixProcessID", "s", item_name(app))[0]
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


def test_the_icon_is_named_only_where_the_theme_holds_it(app_factory, sni_desktop, tmp_path):
    # A host that goes by the name alone draws a placeholder for one the theme lacks.
    d = sni_desktop
    app, _ = start_with_item(app_factory, d)
    want = APP_ID if theme_holds_icon(d.env) else ""
    assert d.sni_prop(item_name(app), "IconName") == want
    install_icon(str(tmp_path / "share"))
    env = dict(d.env)
    env["XDG_DATA_DIRS"] = "%s:%s" % (tmp_path / "share",
                                      env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share")
    installed, _ = start_with_item(app_factory, d, env=env)
    assert d.sni_prop(item_name(installed), "IconName") == APP_ID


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


@pytest.mark.parametrize("way", [choose_exit, exit_by_its_mnemonic])
def test_exit_in_the_panels_menu_ends_the_program_and_takes_the_item_and_request_along(
        app_factory, sni_desktop, way):
    app, win = start_with_item(app_factory, sni_desktop)
    exit_from_the_menu(app, win, way)


@pytest.mark.parametrize("way", [choose_show_settings, show_settings_by_its_mnemonic])
def test_show_settings_in_the_panels_menu_brings_the_window_back(app_factory, sni_desktop, way):
    app, win = start_with_item(app_factory, sni_desktop)
    show_settings_from_the_menu(app, win, way)


def test_a_left_click_brings_the_hidden_window_back_and_a_minimise_hides_it_again(
        app_factory, sni_desktop):
    app, win = start_with_item(app_factory, sni_desktop)
    count_in_tray(app, win)
    for _ in range(2):
        click_item(app)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    click_back_and_close(app, win)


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

# Fields set, how long to watch (None: until it ends), and the texts the tooltip shows after
# "Lumivel", in order: the largest unit left, from the first tick on.
@pytest.mark.parametrize("fields,watch,texts", [c[1:] for c in TOOLTIPS],
                         ids=[c[0] for c in TOOLTIPS])
def test_the_tooltip_follows_the_shown_text_and_is_signalled_once_per_change(
        app_factory, sni_desktop, fields, watch, texts):
    app, win = start_with_item(app_factory, sni_desktop)
    watch_tooltips(app, win, fields, watch, texts)

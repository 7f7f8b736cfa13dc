"""Lumivel's tray item in KDE Plasma's tray, with Plasma's own watcher in kded5: drawn there with
its artwork, Plasma's menu for it, its clicks and tooltip, plasmashell restarting; and the window
kept within reach when no tray of Plasma's is there, though the watcher says there is one."""

import collections

import pytest

from asked_for import assert_only
from checks import StandInItem, square, tooltip_at
from conftest import (Desktop, assert_back, assert_counting, assert_ended_cleanly, count_in_tray,
                      own_logind_locks, send_to_tray, start, wait_for)
from sni_item import (TOOLTIPS, assert_ended_without_item, choose_exit, choose_show_settings,
                      click_back_and_close, click_item, drawn, exit_by_its_mnemonic,
                      exit_from_the_menu, item_name, registered, set_fields,
                      show_settings_by_its_mnemonic, show_settings_from_the_menu,
                      start_with_item, watch_tooltips)


# What that desktop runs: the buses, the X server and its window manager, logind, and Plasma's
# watcher and tray.
PLASMA_TRAY = collections.Counter({
    "dbus-daemon": 2, "Xvfb": 1, "openbox": 1, "systemd-logind": 1, "kactivitymanagerd": 1,
    "kded5": 1, "plasmawindowed": 1})


@pytest.fixture(scope="module")
def plasma_tray():
    """plasmawindowed's system tray as the host, and no XEmbed tray."""
    with Desktop(tray=False, logind=True, plasma="tray") as d:
        yield d


def test_plasma_draws_the_item_with_its_artwork_in_the_tray(app_factory, plasma_tray):
    d = plasma_tray
    app, win = start_with_item(app_factory, d)
    spot = drawn(app)
    assert spot, "Plasma does not show the icon"
    tray = d.geometry(d.plasma_tray_window())
    assert (tray["x"] <= spot["x"] and spot["x"] + spot["width"] <= tray["x"] + tray["width"]
            and tray["y"] <= spot["y"] and spot["y"] + spot["height"] <= tray["y"] + tray["height"])
    assert not d.tray_owner() and app.tray_icons() == []
    assert app.shown(win)


def test_a_left_click_brings_the_hidden_window_back_shown_and_focused(app_factory, plasma_tray):
    app, win = start_with_item(app_factory, plasma_tray)
    count_in_tray(app, win)
    for _ in range(2):
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    click_back_and_close(app, win)


@pytest.mark.parametrize("way", [choose_show_settings, show_settings_by_its_mnemonic])
def test_show_settings_in_plasmas_menu_brings_the_window_back(app_factory, plasma_tray, way):
    app, win = start_with_item(app_factory, plasma_tray)
    show_settings_from_the_menu(app, win, way)
    # Neither Lumivel nor Plasma, drawing its item and menu, started anything more.
    assert_only(plasma_tray, PLASMA_TRAY + collections.Counter({"lumivel": 1}))


@pytest.mark.parametrize("way", [choose_exit, exit_by_its_mnemonic])
def test_exit_in_plasmas_menu_ends_the_program_and_takes_item_and_request_along(
        app_factory, plasma_tray, way):
    app, win = start_with_item(app_factory, plasma_tray)
    exit_from_the_menu(app, win, way)


@pytest.mark.parametrize("fields,watch,texts", [c[1:] for c in TOOLTIPS],
                         ids=[c[0] for c in TOOLTIPS])
def test_the_tooltip_plasma_reads_follows_the_countdown(app_factory, plasma_tray, fields, watch,
                                                       texts):
    app, win = start_with_item(app_factory, plasma_tray)
    assert drawn(app)
    watch_tooltips(app, win, fields, watch, texts)


def test_plasma_shows_the_countdown_in_its_tooltip_as_it_shows_that_text_for_any_item(
        app_factory, plasma_tray):
    d = plasma_tray
    # What Plasma shows for "23 Hours", from an item of the harness's own.
    item = StandInItem(d)
    assert item.said() == ["registered"]
    item.send("tooltip 23 Hours")
    spot = d.wait_in_plasma(square())
    assert spot, "Plasma does not show the harness's item"
    assert wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == "23 Hours")
    want = tooltip_at(d, spot["x"] + 11, spot["y"] + 11)
    item.proc.stdin.close()
    item.proc.wait(timeout=10)
    assert wait_for(lambda: d.find_in_plasma(square()) is None)

    app, win = start_with_item(app_factory, d)
    spot = drawn(app)
    assert spot, "Plasma does not show the icon"
    x, y = spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2
    assert tooltip_at(d, x, y).tobytes() != want.tobytes()
    app.move_pointer_away()
    set_fields(app, win, (1, 0, 0, 0))
    send_to_tray(app, win)
    assert wait_for(lambda: d.sni_prop(item_name(app), "ToolTip")[2] == "23 Hours")
    shown = tooltip_at(d, x, y)
    assert (shown.size, shown.tobytes()) == (want.size, want.tobytes())
    app.move_pointer_away()


# -- when Plasma's tray goes or is not there

def test_plasmas_tray_going_brings_a_hidden_window_to_the_taskbar_and_back(app_factory):
    with Desktop(tray=False, logind=True, plasma="tray") as d:
        app, win = start_with_item(app_factory, d)
        assert drawn(app)
        count_in_tray(app, win)
        # kded5's watcher stays and still says a host is there; the window must not stay
        # hidden in a tray that is gone.
        d.stop_plasma()
        assert d.sni_host_registered() and registered(app)
        assert wait_for(lambda: app.minimised(win), timeout=10), "the window stayed hidden"
        d.start_plasma()
        assert drawn(app), "Plasma does not show the icon again"
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_back_and_close(app, win)


def stop_kded(d):
    d.stop_kded()


def keep_kded(d):
    pass


@pytest.mark.parametrize("watcher,takes_item", [(keep_kded, True), (stop_kded, False)],
                         ids=["plasmas-watcher-alone", "no-watcher-either"])
def test_without_plasmas_tray_start_and_a_minimise_leave_the_window_on_the_taskbar(
        app_factory, watcher, takes_item):
    with Desktop(tray=False, logind=True, plasma="watcher") as d:
        watcher(d)
        app, win = start(app_factory, d=d)
        assert wait_for(lambda: own_logind_locks(d, app.pid))
        if takes_item:
            assert wait_for(lambda: registered(app), timeout=10), "the item never registered"
        else:
            assert d.sni_watcher() is None
        app.key(win, "ctrl+a", "1")
        app.click_start(win)
        assert wait_for(lambda: app.minimised(win), timeout=5), "Start hid the window"
        app.restore_from_taskbar(win)
        assert_back(app, win)
        assert_counting(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.minimised(win), timeout=5), "the minimise hid the window"
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.close_box(win)
        ended = assert_ended_without_item if takes_item else assert_ended_cleanly
        ended(app, app.wait(timeout=10))


def test_plasmas_tray_coming_later_takes_the_window_into_it(app_factory):
    with Desktop(tray=False, logind=True, plasma="watcher") as d:
        app, win = start_with_item(app_factory, d)
        d.start_plasma("tray")
        assert drawn(app), "Plasma does not show the icon"
        count_in_tray(app, win)
        click_back_and_close(app, win)


def test_plasmashell_restarting_twice_brings_the_icon_back_and_the_window_stays_hidden(
        app_factory):
    # A Plasma session on X11 as it comes: plasmashell's panel, and xembedsniproxy, which
    # shows XEmbed icons in its tray.
    with Desktop(tray=False, logind=True, plasma="shell", plasma_xembed=True) as d:
        app, win = start_with_item(app_factory, d)
        assert drawn(app), "plasmashell does not show the icon"
        assert d.plasma_xembed_icons() == []
        count_in_tray(app, win)
        for _ in range(2):
            d.stop_plasma()
            # The XEmbed tray is still there: the icon goes to it, the window stays hidden.
            assert wait_for(lambda: "lumivel" in d.plasma_xembed_icons(), timeout=10)
            assert app.in_tray(win)
            d.start_plasma()
            assert wait_for(lambda: d.plasma_xembed_icons() == [], timeout=30)
            assert registered(app)
            assert drawn(app), "plasmashell does not show the icon again"
            assert app.in_tray(win)
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.close_box(win)
        assert_ended_without_item(app, app.wait(timeout=10))

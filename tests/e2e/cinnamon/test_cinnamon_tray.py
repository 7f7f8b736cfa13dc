"""Lumivel's tray item on Cinnamon's shell: its icon drawn by the status applet from the item's
own pictures, a click on it bringing the hidden window back, the menu xapp-sn-watcher draws for
it, the tooltip the applet shows following the countdown; and the window kept within reach when
the applet goes or the shell dies, which xapp-sn-watcher says by a property's change alone."""

import collections

import pytest

from asked_for import assert_only
from cinnamon_app import (click_icon, drawn, lumivel_request, minimised, open_menu,
                          start_holding)
from conftest import Desktop, assert_back, assert_counting, count_in_tray, send_to_tray, wait_for
from desktop import CINNAMON, DesktopError
from desktop_cinnamon import ICON_PIXELS
from sni_item import (assert_ended_without_item, item_name, picture, registered, set_fields)


@pytest.fixture(scope="module")
def cinnamon():
    """A Cinnamon session whose csd-power keeps out of the way."""
    with Desktop(tray=False, csd_power=3600) as d:
        yield d


def click_back_and_close(app, win):
    """A click on the icon brings the counting window back; its close box then ends it."""
    click_icon(app)
    assert_back(app, win)
    assert_counting(app, win)
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=10))
    assert lumivel_request(app.d) == []


def test_the_applet_draws_the_icon_from_the_items_own_pictures(app_factory, cinnamon):
    d = cinnamon
    app, win = start_holding(app_factory, d)
    # No theme here has Lumivel's icon: the item names none, and hosts draw its pixmaps.
    assert d.sni_prop(item_name(app), "IconName") == ""
    spot = drawn(app)
    assert spot, "the applet does not show the icon"
    assert spot["y"] >= 800 - 40 and spot["x"] >= 640
    assert d.find_in_cinnamon_panel(picture(16)) is None
    assert app.shown(win)
    # Neither Lumivel nor the shell, drawing its icon, started anything more.
    assert_only(d, CINNAMON + collections.Counter({"lumivel": 1}))
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=10))


def test_a_click_on_the_icon_brings_the_hidden_window_back_shown_and_focused(app_factory,
                                                                             cinnamon):
    app, win = start_holding(app_factory, cinnamon)
    count_in_tray(app, win)
    for _ in range(2):
        click_icon(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.minimise(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    click_back_and_close(app, win)


def choose_show_settings(app, menu):
    app.choose(menu, 0)


def show_settings_by_its_mnemonic(app, menu):
    app.press("s")


def choose_exit(app, menu):
    app.choose(menu, -1)


def exit_by_its_mnemonic(app, menu):
    app.press("x")


@pytest.mark.parametrize("way", [choose_show_settings, show_settings_by_its_mnemonic])
def test_show_settings_in_the_watchers_menu_brings_the_window_back(app_factory, cinnamon, way):
    app, win = start_holding(app_factory, cinnamon)
    count_in_tray(app, win)
    menu = open_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_back(app, win)
    assert_counting(app, win)
    assert wait_for(lambda: cinnamon.watcher_menu() is None, timeout=5)
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=10))


@pytest.mark.parametrize("way", [choose_exit, exit_by_its_mnemonic])
def test_exit_in_the_watchers_menu_ends_the_program_and_takes_item_and_request_along(
        app_factory, cinnamon, way):
    app, win = start_holding(app_factory, cinnamon)
    count_in_tray(app, win)
    menu = open_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_ended_without_item(app, app.wait(timeout=10))
    assert lumivel_request(cinnamon) == []
    assert wait_for(lambda: cinnamon.watcher_menu() is None, timeout=5)
    assert wait_for(lambda: cinnamon.find_in_cinnamon_panel(picture(ICON_PIXELS)) is None, 10)


def test_the_tooltip_the_applet_shows_follows_the_countdown(app_factory, cinnamon):
    d = cinnamon
    app, win = start_holding(app_factory, d)
    assert drawn(app)
    texts = ["4 Seconds", "3 Seconds", "2 Seconds", "1 Seconds", "0 Seconds"]
    set_fields(app, win, (0, 0, 0, 5))
    send_to_tray(app, win)
    seen = ["Lumivel"]
    while app.proc.poll() is None:
        try:
            icons = d.status_icons()
        except DesktopError:
            break  # gone at the end of the countdown, while we asked
        if "lumivel" not in icons:
            break  # gone at the end of the countdown
        if icons["lumivel"]["TooltipText"] != seen[-1]:
            seen.append(icons["lumivel"]["TooltipText"])
    changes = seen[1:]
    # In order, none but these, to the last; a tick the machine was too busy for may go unseen.
    positions = [texts.index(t) if t in texts else -1 for t in changes]
    assert changes and -1 not in positions and positions == sorted(set(positions)), changes
    assert changes[-1] == texts[-1], changes
    assert_ended_without_item(app, app.wait(timeout=10))


# -- when the applet goes or the shell dies

def test_the_applet_taken_off_brings_the_hidden_window_to_the_taskbar_and_back_takes_it_in(
        app_factory):
    with Desktop(tray=False, csd_power=3600) as d:
        app, win = start_holding(app_factory, d)
        count_in_tray(app, win)
        d.remove_status_applet()
        # The watcher stays and says no host is there only by its property's change.
        assert wait_for(lambda: not d.sni_host_registered(), timeout=20)
        assert wait_for(lambda: minimised(app, win), timeout=10), "the window stayed hidden"
        assert registered(app)
        d.add_status_applet()
        assert drawn(app), "the applet does not show the icon again"
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.minimise(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_back_and_close(app, win)


def test_the_shell_dying_brings_the_hidden_window_back_at_once(app_factory):
    with Desktop(tray=False, csd_power=3600) as d:
        app, win = start_holding(app_factory, d)
        count_in_tray(app, win)
        watcher = d.sni_watcher()["pid"]
        d.kill_cinnamon_shell()
        # No window manager now, and no icon anywhere: the window is put back on screen.
        assert wait_for(lambda: d.sni_watcher() and not d.sni_host_registered(), timeout=5)
        assert wait_for(lambda: (d.geometry(win) or {}).get("viewable"), timeout=5), \
            "the window stayed hidden"
        assert lumivel_request(d)
        # The shell back within the watcher's while: the same watcher, the icon drawn again.
        d.start_cinnamon_shell()
        assert d.sni_watcher()["pid"] == watcher
        assert drawn(app), "the applet does not show the icon again"
        assert registered(app)
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.minimise(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_back_and_close(app, win)

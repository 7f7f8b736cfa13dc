"""Lumivel's tray item on LXQt's panel, lxqt-panel, whose status notifier plugin is both the
watcher and the host: drawn there with Lumivel's artwork, from the build tree (its pixmaps) and
installed (the theme's icon by name); a click bringing the hidden window back, the panel's menu
for it, its tooltip while counting; and the panel dying and coming back."""

import glob
import os
import subprocess

import pytest
from PIL import Image

from checks import StandInItem, square
from conftest import (EXE, App, Desktop, assert_back, assert_counting, count_in_tray,
                      own_logind_locks, send_to_tray, wait_for)
from sni_item import (PANEL_PIXELS, assert_ended_without_item, item_name, picture,
                      registered, set_fields, start_with_item)

APP_ID = "com.corvath.Lumivel"


@pytest.fixture(scope="module")
def lxqt():
    """LXQt's session and panel, and no other tray."""
    with Desktop(tray=False, logind=True, lxqt=True) as d:
        yield d


# -- what a person does with the item there

def drawn(app, pic=None):
    """Where the panel draws the icon, waiting for it: {x, y, width, height}, or None."""
    return app.d.wait_in_lxqt(picture(PANEL_PIXELS) if pic is None else pic)


def click_item(app, button=1):
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    app.click_at(spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2, button)


def open_item_menu(app):
    """A right click on the icon; returns the menu the panel opens for it."""
    click_item(app, button=3)
    found = []
    wait_for(lambda: found.append(app.d.lxqt_menu()) or found[-1], timeout=10)
    return found[-1] if found else None


def click_back_and_close(app, win):
    """A click on the item brings the counting window back; its close box then ends it."""
    click_item(app)
    assert_back(app, win)
    assert_counting(app, win)
    app.close_box(win)
    assert_ended_without_item(app, app.wait(timeout=5))


def test_the_panel_draws_the_icon_from_its_pixmaps_in_the_build_tree(app_factory, lxqt):
    app, win = start_with_item(app_factory, lxqt)
    # The build's icon is in no theme: no name, so that the panel draws the pictures.
    assert lxqt.sni_prop(item_name(app), "IconName") == ""
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    panel = lxqt.geometry(lxqt.lxqt_panel_window())
    assert (panel["x"] <= spot["x"] and spot["x"] + spot["width"] <= panel["x"] + panel["width"]
            and panel["y"] <= spot["y"]
            and spot["y"] + spot["height"] <= panel["y"] + panel["height"])
    assert app.shown(win)


def test_a_left_click_brings_the_hidden_window_back_shown_and_focused(app_factory, lxqt):
    app, win = start_with_item(app_factory, lxqt)
    count_in_tray(app, win)
    for _ in range(2):
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    click_back_and_close(app, win)


def show_settings_by_click(app, menu):
    app.choose(menu, 0)


def show_settings_by_its_mnemonic(app, menu):
    app.press("s")


def exit_by_click(app, menu):
    app.choose(menu, -1)


def exit_by_its_mnemonic(app, menu):
    app.press("x")


@pytest.mark.parametrize("way", [show_settings_by_click, show_settings_by_its_mnemonic])
def test_show_settings_in_the_panels_menu_brings_the_window_back(app_factory, lxqt, way):
    app, win = start_with_item(app_factory, lxqt)
    count_in_tray(app, win)
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_back(app, win)
    assert_counting(app, win)
    assert wait_for(lambda: lxqt.lxqt_menu() is None, timeout=5)


@pytest.mark.parametrize("way", [exit_by_click, exit_by_its_mnemonic])
def test_exit_in_the_panels_menu_ends_the_program_and_takes_item_and_request_along(
        app_factory, lxqt, way):
    app, win = start_with_item(app_factory, lxqt)
    count_in_tray(app, win)
    menu = open_item_menu(app)
    assert menu, "no menu opened on a right click"
    way(app, menu)
    assert_ended_without_item(app, app.wait(timeout=10))
    assert wait_for(lambda: lxqt.lxqt_menu() is None, timeout=5)


def test_the_panel_shows_the_countdown_in_its_tooltip_as_it_shows_that_text_for_any_item(
        app_factory, lxqt):
    d = lxqt
    # What the panel shows for "23 Hours", from an item of the harness's own.
    item = StandInItem(d)
    assert item.said() == ["registered"]
    item.send("tooltip 23 Hours")
    spot = d.wait_in_lxqt(square())
    assert spot, "the panel does not show the harness's item"
    assert wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == "23 Hours")
    want = d.lxqt_tooltip_at(spot["x"] + 11, spot["y"] + 11)
    item.proc.stdin.close()
    item.proc.wait(timeout=10)
    assert wait_for(lambda: d.find_in_lxqt(square()) is None)

    app, win = start_with_item(app_factory, d)
    spot = drawn(app)
    assert spot, "the panel does not show the icon"
    x, y = spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2
    assert d.lxqt_tooltip_at(x, y).tobytes() != want.tobytes()
    app.move_pointer_away()
    set_fields(app, win, (1, 0, 0, 0))
    send_to_tray(app, win)
    assert wait_for(lambda: d.sni_prop(item_name(app), "ToolTip")[2] == "23 Hours")
    shown = d.lxqt_tooltip_at(x, y)
    assert (shown.size, shown.tobytes()) == (want.size, want.tobytes())
    app.move_pointer_away()


# -- the panel going and coming back

def test_the_panel_dying_brings_the_window_to_the_taskbar_and_its_return_takes_the_item(
        app_factory):
    with Desktop(tray=False, logind=True, lxqt=True) as d:
        app, win = start_with_item(app_factory, d)
        assert drawn(app)
        count_in_tray(app, win)
        for _ in range(2):
            d.stop_lxqt_panel()
            # Hidden in a tray that is gone, the window would be out of reach.
            assert wait_for(lambda: app.minimised(win), timeout=10), "the window stayed hidden"
            d.start_lxqt_panel()
            assert wait_for(lambda: registered(app), timeout=10), "not registered again"
            assert drawn(app), "the panel does not show the icon again"
            app.restore_from_taskbar(win)
            assert_back(app, win)
            app.click_minimise_button(win)
            assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_back_and_close(app, win)


# -- installed

class Installed(App):
    """The program installed under a prefix, run from there."""

    def __init__(self, desktop, exe):
        self.d = desktop
        self.proc = desktop.spawn([exe], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self._out = None


def test_installed_the_panel_draws_the_themes_icon_by_its_name(tmp_path):
    build = os.path.dirname(EXE)
    assert os.path.exists(os.path.join(build, "cmake_install.cmake")), \
        f"{EXE} is not in a build folder to install from"
    prefix = str(tmp_path / "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    share = os.path.join(prefix, "share")
    # The panel draws one of the theme's sizes at its own, scaled as Qt scales (it takes the
    # 24 px one).
    themed = [Image.open(png).convert("RGBA").resize((PANEL_PIXELS,) * 2, Image.BILINEAR)
              for png in glob.glob(os.path.join(share, "icons", "hicolor", "*", "apps",
                                                APP_ID + ".png"))]
    assert len(themed) > 1
    with Desktop(tray=False, logind=True, lxqt=True) as d:
        # The panel and the program look for icons where the install put them, as a desktop
        # that has the prefix among its data folders does.
        d.env["XDG_DATA_DIRS"] = f"{share}:/usr/local/share:/usr/share"
        d.restart_lxqt_panel()
        app = Installed(d, os.path.join(prefix, "bin", "lumivel"))
        try:
            win = app.window()
            assert win, "the main window never appeared"
            assert wait_for(lambda: own_logind_locks(d, app.pid))
            assert wait_for(lambda: registered(app)), "the item never registered"
            assert d.sni_prop(item_name(app), "IconName") == APP_ID
            assert wait_for(lambda: any(d.find_in_lxqt(pic) for pic in themed), 30, 0.2), \
                "the panel does not show the installed icon"
            app.close_box(win)
            assert_ended_without_item(app, app.wait(timeout=10))
        finally:
            app.kill()

"""lumivel.exe under Wine: its icon in the notification area, hiding there and coming back."""

import os
import time

import pytest
from PIL import Image

from conftest import (Desktop, WinApp, assert_ended_cleanly, count_in_tray, start,
                      start_with_icon, wait_for)

ICO = os.path.join(os.path.dirname(__file__), "..", "..", "..", "resources", "lumivel.ico")


def back_and_focused(app, win):
    return wait_for(lambda: app.shown(win) and app.active() == win, timeout=5)


def test_the_icon_docks_into_an_xembed_tray_host(prefix):
    """Into trayer, as a Linux desktop's tray: docked by explorer.exe, 20 px wide."""
    with Desktop(tray=True, logind=False) as d:
        app = WinApp(d, prefix)
        try:
            assert app.window(timeout=30)
            docked = []
            assert wait_for(lambda: docked.extend(w for w, c in d.tray_icon_windows()
                                                  if c[0] == "explorer.exe") or docked,
                            timeout=10), "nothing docked into trayer"
            geo = d.geometry(docked[0])
            assert geo["viewable"] and geo["width"] >= 16 and geo["height"] >= 16
            assert app.tooltips()[:1] == ["Lumivel"]
        finally:
            d.wine_kill(prefix)


def test_the_icon_shows_its_artwork(winapp, tmp_path):
    app, win = start_with_icon(winapp)
    tray = app.icon()
    app.move_pointer_away()
    time.sleep(0.5)
    shot = Image.open(app.d.screenshot(str(tmp_path / "desktop.png"))).convert("RGB")
    geo = app.d.geometry(tray)
    # The first slot of Wine's notification area: the icon, 16 px inside a 20 px cell.
    slot = shot.crop((geo["x"], geo["y"], geo["x"] + 20, geo["y"] + 20))
    background = shot.getpixel((geo["x"] + geo["width"] - 2, geo["y"] + geo["height"] - 2))
    drawn = [p for p in slot.getdata() if p != background]
    # The artwork's own colours: those of the committed icon, drawn smaller.
    art = Image.open(ICO).convert("RGB")
    colours = set(art.getdata())

    def near(p):
        return any(sum(abs(a - b) for a, b in zip(p, c)) < 60 for c in colours)

    assert len(set(slot.getdata())) >= 8, "the slot is nearly blank"
    assert len(drawn) >= 60 and sum(map(near, drawn)) >= 0.8 * len(drawn)


def test_start_hides_the_window_and_a_double_click_brings_it_back(winapp):
    app, win = start_with_icon(winapp)
    count_in_tray(app, win)
    app.click_icon(repeat=2)
    assert back_and_focused(app, win), "the double click did not bring the window back"


def test_show_settings_brings_it_back_and_minimise_hides_it_again(winapp):
    app, win = start_with_icon(winapp)
    app.click_minimise_button(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5), "minimise left the window shown"
    menu = app.open_menu()
    assert menu, "the tray menu never opened"
    app.choose(menu, 0)
    assert back_and_focused(app, win)
    app.minimise(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5)


def test_show_settings_on_a_shown_window_keeps_it_shown(winapp):
    # Whether it also takes the keyboard from Wine's notification area is up to Wine, which
    # leaves the X focus where the click put it.
    app, win = start_with_icon(winapp)
    menu = app.open_menu()
    assert menu
    app.choose(menu, 0)
    assert wait_for(lambda: not app.menu(), timeout=5)
    time.sleep(0.5)
    assert app.shown(win)


def test_a_single_click_does_nothing(winapp):
    app, win = start_with_icon(winapp)
    count_in_tray(app, win)
    app.click_icon()
    time.sleep(1)
    assert app.in_tray(win)
    assert not app.menu()


@pytest.mark.parametrize("counting", [False, True], ids=["idle", "counting"])
def test_exit_from_the_tray_menu_while_hidden(winapp, counting):
    app, win = start(winapp)
    if counting:
        count_in_tray(app, win)
    else:
        app.minimise(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    menu = app.open_menu()
    assert menu
    app.choose(menu, -1)
    assert_ended_cleanly(app, app.wait(timeout=15))

"""The window's commands and the tray icon, used with a real mouse and keyboard."""

import signal
import subprocess
import time

import pytest

from conftest import (Desktop, assert_back, assert_counting, assert_ended_cleanly, count_in_tray,
                      own_logind_locks, send_to_tray, start, start_with_icon, wait_for)
from person import close_box, ctrl_w, file_exit, tray_exit


# -- ways out: those both builds share (person.py), and the tray menu's by its key

def tray_exit_by_key(app, win):
    assert app.open_menu()
    app.press("x")


def tray_exit_while_counting(app, win):
    count_in_tray(app, win)
    tray_exit(app, win)


@pytest.mark.parametrize("way_out", [ctrl_w, file_exit, close_box, tray_exit, tray_exit_by_key,
                                     tray_exit_while_counting])
def test_every_way_out_ends_the_program_and_takes_the_request_and_icon_along(
        app_factory, way_out):
    app, win = start_with_icon(app_factory)
    way_out(app, win)
    assert_ended_cleanly(app, app.wait(timeout=5))


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_signal_while_the_tray_menu_is_open_still_ends_the_program(app_factory, signum):
    app, win = start_with_icon(app_factory)
    count_in_tray(app, win)
    assert app.open_menu()
    app.signal(signum)
    assert_ended_cleanly(app, app.wait(timeout=5))
    assert app.menu() is None


def test_a_second_close_request_while_the_first_is_under_way_changes_nothing(app_factory):
    app, win = start_with_icon(app_factory)
    # The tray's menu leaves a hidden helper window behind; the signals must still reach
    # the main window.
    app.open_menu()
    app.press("Escape")
    assert wait_for(lambda: app.menu() is None, timeout=5)
    app.signal(signal.SIGTERM)
    app.signal(signal.SIGTERM)
    assert_ended_cleanly(app, app.wait(timeout=5))


# -- the window and the tray

def test_start_leaves_only_the_icon_and_keeps_the_request(app_factory):
    app, win = start_with_icon(app_factory)
    count_in_tray(app, win)
    assert app.proc.poll() is None
    assert len(app.tray_icons()) == 1
    assert len(own_logind_locks(app.d, app.pid)) == 1


@pytest.mark.parametrize("clicks", [1, 2])
def test_a_click_on_the_icon_brings_the_window_back_and_a_minimise_sends_it_again(
        app_factory, clicks):
    app, win = start_with_icon(app_factory)
    count_in_tray(app, win)
    for _ in range(2):
        app.click_icon(repeat=clicks)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    app.click_icon()
    assert_back(app, win)
    assert_counting(app, win)


def test_show_settings_brings_the_window_back_from_a_minimise(app_factory):
    app, win = start_with_icon(app_factory)
    app.minimise(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5)
    app.choose(app.open_menu(), 0)
    assert_back(app, win)
    assert app.menu() is None


def test_show_settings_on_a_visible_window_gives_it_the_focus(app_factory, desktop):
    app, win = start_with_icon(app_factory)
    other = desktop.spawn(["xmessage", "-geometry", "+0+0", "another window"],
                          stderr=subprocess.DEVNULL)
    try:
        assert wait_for(lambda: app.active() not in (None, win), timeout=5)
        app.click_icon()
        assert_back(app, win)
    finally:
        other.kill()
        other.wait()


def press_escape(app):
    app.press("Escape")


def click_the_desktop(app):
    app.click_at(5, 5)


def right_click_the_icon_again(app):
    # The open menu takes the click: it closes, and no second menu opens.
    app.click_icon(button=3)


@pytest.mark.parametrize("dismiss", [press_escape, click_the_desktop, right_click_the_icon_again])
def test_dismissing_the_menu_changes_nothing(app_factory, dismiss):
    app, win = start_with_icon(app_factory)
    for _ in range(2):  # and the next request builds a new menu
        menu = app.open_menu()
        assert menu
        dismiss(app)
        assert wait_for(lambda: app.menu() is None, timeout=5)
        time.sleep(0.3)
        assert app.menu() is None
        assert app.shown(win)
        assert app.proc.poll() is None
        assert len(own_logind_locks(app.d, app.pid)) == 1


def test_double_clicks_on_the_icon_while_its_menu_is_open(app_factory):
    app, win = start_with_icon(app_factory)
    count_in_tray(app, win)
    for _ in range(3):
        assert app.open_menu()
        app.click_icon(repeat=2)
        assert wait_for(lambda: app.menu() is None, timeout=5)
        # Whichever click the menu took, there is one window, either back or in the tray.
        assert wait_for(lambda: app.shown(win) or app.in_tray(win), timeout=5)
        assert app.windows("Lumivel") == [win]
        assert app.proc.poll() is None
        assert len(own_logind_locks(app.d, app.pid)) == 1
        if app.shown(win):
            app.minimise(win)
            assert wait_for(lambda: app.in_tray(win), timeout=5)
    app.choose(app.open_menu(), -1)
    assert_ended_cleanly(app, app.wait(timeout=5))


# -- desktops without a tray host, or whose tray host comes and goes

@pytest.fixture(scope="module")
def trayless():
    with Desktop(tray=False, logind=True) as d:
        yield d


def test_without_a_tray_host_a_minimise_leaves_the_window_on_the_taskbar(app_factory, trayless):
    app, win = start(app_factory, d=trayless)
    app.click_minimise_button(win)
    assert wait_for(lambda: app.minimised(win), timeout=5)
    # As a taskbar would restore it.
    app.restore_from_taskbar(win)
    assert_back(app, win)
    app.key(win, "ctrl+a", "1")
    app.click_start(win)
    assert wait_for(lambda: app.minimised(win), timeout=5)

    # A tray host that comes later gets the icon, and from then on a minimise hides.
    trayless.start_tray()
    assert app.icon(), "the icon never appeared in the tray that came later"
    app.restore_from_taskbar(win)
    assert_back(app, win)
    app.click_minimise_button(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5)
    app.click_icon()
    assert_back(app, win)
    app.close_box(win)
    assert_ended_cleanly(app, app.wait(timeout=5))
    trayless.stop_tray()


def tooltip_pixels(app):
    """What the icon's tooltip shows, as raw pixels (no time stamps to differ)."""
    # A freshly embedded icon may miss the first pointer entry: hover anew a few times.
    for _ in range(3):
        app.move_pointer_away()
        assert wait_for(lambda: app.tooltip() is None, timeout=5)
        app.hover(app.icon())
        if wait_for(lambda: app.tooltip(), timeout=4):
            break
    assert app.tooltip(), "no tooltip on the icon"
    raw = subprocess.run(["import", "-window", str(app.tooltip()), "rgba:-"], env=app.d.env,
                         capture_output=True, timeout=10).stdout
    assert raw
    return raw


def test_when_the_tray_host_goes_the_window_comes_to_the_taskbar_and_the_icon_returns_with_it(
        app_factory):
    with Desktop(tray=True, logind=True) as d:
        app, win = start_with_icon(app_factory, d=d)
        count_in_tray(app, win)
        # From the first tick on the tooltip reads 23 Hours, for the next hour.
        time.sleep(1.5)
        before = tooltip_pixels(app)
        d.stop_tray()
        # Hidden in a tray that is gone, the window would be out of reach.
        assert wait_for(lambda: app.minimised(win), timeout=5)
        d.start_tray()
        assert app.icon(), "the icon never came back"
        assert tooltip_pixels(app) == before
        app.click_icon()
        assert_back(app, win)
        assert_counting(app, win)
        app.click_stop(win)
        send_to_tray(app, win)
        app.choose(app.open_menu(), -1)
        assert_ended_cleanly(app, app.wait(timeout=5))

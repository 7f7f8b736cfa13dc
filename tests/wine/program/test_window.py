"""lumivel.exe under Wine: the window, the request, and every way out."""

import re

import pytest

from conftest import RELEASE, TAKE, assert_ended_cleanly, start, start_with_icon, wait_for
from person import close_box, ctrl_w, file_exit, tray_exit

ID_START = 5100
ID_STOP = 5124


def test_start_up_shows_the_fixed_window_and_takes_the_request_once(winapp):
    app, win = start_with_icon(winapp)
    assert app.shown(win)
    # The four labelled rows and the two buttons, in the order they are built.
    assert [t for t in app.texts() if t in ("Days", "Hours", "Minutes", "Seconds", "Start",
                                             "Stop")] == ["Days", "Hours", "Minutes", "Seconds",
                                                          "Start", "Stop"]
    assert app.enabled(ID_STOP) == [False]
    assert app.enabled(ID_START) == []
    # Fixed size: the window manager is told it can be neither smaller nor larger.
    hints = app.run_x("xprop", "-id", str(win), "WM_NORMAL_HINTS")
    smallest = re.search(r"minimum size: (\d+) by (\d+)", hints)
    largest = re.search(r"maximum size: (\d+) by (\d+)", hints)
    assert smallest and largest and smallest.groups() == largest.groups(), hints
    geo = app.d.geometry(win)
    assert (str(geo["width"]), str(geo["height"])) == smallest.groups()
    assert app.tooltips()[:1] == ["Lumivel"]
    assert app.execution_states() == [TAKE]


def end_session(app, win):
    # What Windows sends every program at log-off: WM_QUERYENDSESSION, then WM_ENDSESSION.
    app.d.wine_run(app.prefix, "wineboot", "--end-session")


# Each once; test_session_end.py runs the log-off many times over.
@pytest.mark.parametrize("leave", [close_box, ctrl_w, file_exit, tray_exit, end_session],
                         ids=["close_box", "ctrl_w", "file_exit", "tray_exit", "end_session"])
def test_every_way_out_ends_with_status_0_and_the_release(winapp, leave):
    app, win = start_with_icon(winapp)
    leave(app, win)
    assert_ended_cleanly(app, app.wait(timeout=15))


def test_arguments_change_nothing(winapp):
    app, win = start_with_icon(winapp, "--help", "/?", "-x", "stray")
    assert app.shown(win)
    app.close_box(win)
    assert_ended_cleanly(app, app.wait(timeout=15))
    # Nothing of its own is printed; what the trace holds comes from Wine.
    assert not [line for line in app.trace().splitlines()
                if not re.match(r"^[0-9a-f]{4}:(trace|warn|err|fixme):", line)
                and "wine:" not in line and line.strip()]


def test_the_release_comes_once_even_when_closed_twice(winapp):
    app, win = start_with_icon(winapp)
    # A close box and a Ctrl+W in quick succession: the window is deleted once.
    app.close_box(win)
    app.press("ctrl+w")
    assert_ended_cleanly(app, app.wait(timeout=15))
    assert app.execution_states().count(RELEASE) == 1


def test_two_copies_each_hold_their_own_request(winapp):
    first, win1 = start(winapp)
    second = winapp()
    assert wait_for(lambda: len(first.windows("Lumivel")) == 2, timeout=30)
    win2 = [w for w in first.windows("Lumivel") if w != win1][0]
    assert wait_for(lambda: second.execution_states() == [TAKE], timeout=10)
    first.close_box(win1)
    assert first.wait(timeout=15) == 0
    assert first.execution_states() == [TAKE, RELEASE]
    assert second.execution_states() == [TAKE]
    second.close_box(win2)
    assert second.wait(timeout=15) == 0


"""The countdown, set with real key presses, ends the program on time."""

import time

from conftest import assert_ended_cleanly, send_to_tray, start_with_icon, wait_for

# How far from N + 1 s after Start the end may come on a loaded machine. Never as early as
# N s: that would be a tick too few.
EARLY = 0.3
LATE = 2.0


def set_seconds(app, win, n):
    # The focus starts in Days; Tab walks on to Hours, Minutes and Seconds.
    app.key(win, "Tab", "Tab", "Tab", "ctrl+a", *str(n))


def start_counting(app, win):
    """Presses Start; returns the moment of the click."""
    send_to_tray(app, win)
    return time.monotonic()


def assert_ends_on_time(app, n, started):
    rc = app.wait(timeout=n + 1 + LATE + 5)
    took = time.monotonic() - started
    assert_ended_cleanly(app, rc)
    assert n + 1 - EARLY <= took <= n + 1 + LATE, "ended %.2f s after Start" % took


def test_typed_seconds_end_the_program_a_second_after_they_run_out(app_factory):
    app, win = start_with_icon(app_factory)
    set_seconds(app, win, 3)
    assert_ends_on_time(app, 3, start_counting(app, win))


def test_the_end_comes_with_the_about_box_open(app_factory):
    app, win = start_with_icon(app_factory)
    set_seconds(app, win, 4)
    started = start_counting(app, win)
    app.click_icon()
    assert wait_for(lambda: app.shown(win) and app.active() == win, timeout=5)
    app.key(win, "F1")
    assert app.window("About Lumivel", timeout=3), "the About box never appeared"
    assert_ends_on_time(app, 4, started)
    assert not app.windows("About Lumivel")

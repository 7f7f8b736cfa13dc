"""lumivel.exe under Wine: a countdown typed with real keys ends it on time."""

import time

from conftest import assert_ended_cleanly, start_with_icon, wait_for
from person import assert_ends_on_time, set_seconds

ABOUT = ("Lumivel\nBy\nCorvath\n\nVersion 1.0\nBuilt ",
         "\n\nAs long as Lumivel is running (even if only in system tray),\n"
         "your machine will not automatically shutdown, suspend, or hibernate.\n"
         "Set the timer to automatically have Lumivel close after a predetermined time")


def set_seconds_and_start(app, win, n):
    set_seconds(app, win, n)
    # Before the click: after it, a busy machine could make the countdown seem short.
    started = time.monotonic()
    app.click_start(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5), "Start left the window shown"
    return started


def test_typed_seconds_end_the_program_a_second_after_they_run_out(winapp):
    app, win = start_with_icon(winapp)
    assert_ends_on_time(app, 3, set_seconds_and_start(app, win, 3))


def test_the_end_comes_with_the_about_box_open(winapp):
    app, win = start_with_icon(winapp)
    started = set_seconds_and_start(app, win, 4)
    app.click_icon(repeat=2)
    assert wait_for(lambda: app.shown(win) and app.active() == win, timeout=5)
    app.key(win, "F1")
    assert app.window("About Lumivel", timeout=5), "the About box never appeared"
    assert_ends_on_time(app, 4, started)


def test_f1_shows_the_about_box_with_its_text(winapp):
    app, win = start_with_icon(winapp)
    app.key(win, "F1")
    box = app.window("About Lumivel", timeout=5)
    assert box, "the About box never appeared"
    # Wine's own record of the box it made: its caption, then its text.
    boxes = app.box_text("About Lumivel")
    assert len(boxes) == 1 and len(boxes[0]) == 1, boxes
    text = boxes[0][0]
    head, tail = ABOUT
    assert text.startswith(head) and text.endswith(tail), text
    stamp = text[len(head):-len(tail)]
    assert time.strptime(stamp, "%b %d %Y %H:%M:%S"), stamp
    app.key(box, "Return")
    assert wait_for(lambda: not app.windows("About Lumivel"), timeout=5)
    assert app.shown(win)
    app.key(win, "ctrl+w")
    assert_ended_cleanly(app, app.wait(timeout=15))

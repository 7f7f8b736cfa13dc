"""The countdown, set with real key presses, ends the program on time."""

from conftest import (assert_ends_on_time, set_seconds, start_counting, start_with_icon,
                      wait_for)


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

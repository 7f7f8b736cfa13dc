"""Idle suspend, for real: logind's idle action and xfce4-power-manager's inactivity suspend
fire on an idle desktop, not while Lumivel runs, and again once Lumivel has ended; and a
suspend the user asks for still goes through.

One desktop for logind's steps: its idle check comes about every 30 s, so every step here spans
a check or two."""

import signal
import time

import pytest

from conftest import RUNS, App, Desktop, go_into, held_by, own_logind_locks, wait_for
from desktop import IDLE_CHECK as CHECK  # logind's idle check, seconds apart
# Long enough for a check to come on a busy machine, and then some.
FIRES_WITHIN = 2.5 * CHECK
# Held this long in each state, a check falls inside it.
HOLD = CHECK + 5


@pytest.fixture(scope="module")
def idle_desktop():
    with Desktop(tray=True, logind=True, logind_idle=True) as d:
        d.start_polkit()
        yield d


def fires(d, timeout=FIRES_WITHIN):
    """Whether logind's idle action comes within timeout from now."""
    before = d.idle_actions()
    return wait_for(lambda: d.idle_actions() > before, timeout=timeout, interval=0.5)


def assert_none_fires_while(d, app, seconds):
    before = d.idle_actions()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert app.proc.poll() is None, "Lumivel ended early"
        time.sleep(1)
    assert d.idle_actions() == before, d.logind_log()[-2000:]
    assert not [line for line in d.suspend_refusals() if "Lumivel" in line]


def start_holding_with(d, service):
    app = App(d)
    win = app.window(timeout=30)
    assert win, "the main window never appeared"
    assert wait_for(lambda: held_by(d, app.pid) == {service}, timeout=10), held_by(d, app.pid)
    return app, win


def start_holding(d):
    return start_holding_with(d, "logind")


def test_without_lumivel_the_idle_action_fires(idle_desktop):
    assert fires(idle_desktop), idle_desktop.logind_log()[-2000:]


@pytest.mark.parametrize("state,end", RUNS, ids=[f"{s}-then-{e.__name__}" for s, e in RUNS])
def test_no_idle_action_while_lumivel_runs_and_again_after(idle_desktop, state, end):
    d = idle_desktop
    app, win = start_holding(d)
    try:
        # Counting, it ends by itself a check or so from now.
        go_into(app, win, state, HOLD)
        assert_none_fires_while(d, app, HOLD - 2 if state == "counting" else HOLD)
        end(app, win)
        assert app.wait(timeout=30) in (0, -signal.SIGKILL)
        assert wait_for(lambda: own_logind_locks(d, app.pid) == [], timeout=5)
        assert fires(d), d.logind_log()[-2000:]
    finally:
        app.kill()


def test_a_suspend_the_user_asks_for_goes_through_while_lumivel_runs(idle_desktop):
    d = idle_desktop
    app, win = start_holding(d)
    try:
        went, answer = d.user_suspend()
        assert went, answer
        # The lock is still there afterwards.
        assert own_logind_locks(d, app.pid)
    finally:
        app.kill()


# xfce4-power-manager's own inactivity suspend, at its shortest (a minute), counted from the
# last input to the X server; it asks logind for the suspend. Lumivel holds xfpm's inhibitor
# here, not logind's.
XFCE_MINUTE = 60
XFCE_FIRES_WITHIN = 2.5 * XFCE_MINUTE


def test_xfce_inactivity_suspend_is_held_off_while_lumivel_runs_and_comes_after():
    with Desktop(tray=True, logind=True, can_suspend=True, xfce=True, xfce_sleep_after=1) as d:
        d.touch_x()
        before = d.suspends_asked()
        assert wait_for(lambda: d.suspends_asked() > before, timeout=XFCE_FIRES_WITHIN,
                        interval=1), "xfce4-power-manager never suspended"

        app, win = start_holding_with(d, "xfce")
        try:
            d.touch_x()
            before = d.suspends_asked()
            deadline = time.monotonic() + XFCE_MINUTE + HOLD
            while time.monotonic() < deadline:
                assert app.proc.poll() is None, "Lumivel ended early"
                time.sleep(1)
            assert d.suspends_asked() == before, d.logind_log()[-2000:]
            app.close_box(win)
            assert app.wait(timeout=30) == 0
            assert wait_for(lambda: not d.xfce_inhibitors(), timeout=5)
            # Its alarm went off while it was held off and does not come again until the next
            # spell without input: measured, it stays quiet for minutes without this.
            d.touch_x()
            assert wait_for(lambda: d.suspends_asked() > before, timeout=XFCE_FIRES_WITHIN,
                            interval=1), "no suspend after Lumivel ended"
        finally:
            app.kill()

"""logind's idle action, for real: it fires on an idle machine, not while Lumivel runs, and
again once Lumivel has ended; and a suspend the user asks for still goes through.

One desktop for the whole file: logind's idle check comes about every 30 s, so every step
here spans a check or two."""

import signal
import time

import pytest

from conftest import App, Desktop, own_logind_locks, send_to_tray, set_seconds, wait_for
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


def start_holding(d):
    app = App(d)
    win = app.window(timeout=30)
    assert win, "the main window never appeared"
    assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=10)
    return app, win


def test_without_lumivel_the_idle_action_fires(idle_desktop):
    assert fires(idle_desktop), idle_desktop.logind_log()[-2000:]


def close_box(app, win):
    app.close_box(win)


def kill_9(app, win):
    app.signal(signal.SIGKILL)


def countdown_ends(app, win):
    pass  # set going below; it ends by itself


# Each way of running, held past a check, and each way of ending; the idle action then comes
# back, which also shows the checks went on meanwhile.
RUNS = [
    ("shown", close_box),
    ("in-tray", kill_9),
    ("counting", countdown_ends),
]


@pytest.mark.parametrize("state,end", RUNS, ids=[f"{s}-then-{e.__name__}" for s, e in RUNS])
def test_no_idle_action_while_lumivel_runs_and_again_after(idle_desktop, state, end):
    d = idle_desktop
    app, win = start_holding(d)
    try:
        if state == "in-tray":
            app.minimise(win)
            assert wait_for(lambda: app.in_tray(win), timeout=5)
        elif state == "counting":
            # Ends by itself, a check or so from now.
            set_seconds(app, win, HOLD)
            send_to_tray(app, win)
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

"""Idle suspend, for real: logind's idle action fires on an idle desktop, not while Lumivel
runs, and again once Lumivel has ended; and a suspend the user asks for still goes through.

One desktop for logind's steps: its idle check comes about every 30 s, so every step here spans
a check or two."""

import signal
import time

import pytest

from conftest import RUNS, Desktop, go_into, own_logind_locks, start_holding_with, wait_for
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

"""KDE Plasma's own automatic suspend, for real: PowerDevil, on logind and the stand-in for
systemd, with Plasma's tray beside it, asks logind to suspend once its idle time has gone by
without input; not while Lumivel runs, shown, in the tray or counting, with Lumivel's
inhibition listed under its name and reason; and again an idle time after Lumivel has ended.

A suspend asked for is the stand-in's record of logind starting suspend.target: nothing is
suspended. PowerDevil enforces an inhibition only 5 s after it is taken; Lumivel asks at once
and does not wait for that, so each hold starts with a touch (X's idle time from zero) as
Lumivel starts, and another once PowerDevil enforces the inhibition."""

import signal
import time

import pytest

from conftest import RUNS, App, Desktop, go_into, held_by, wait_for
from desktop import INHIBIT_DELAY

# PowerDevil's idle time, seconds: longer than its delay before it enforces an inhibition.
IDLE = 10
HOLD = 3 * IDLE
# How much later than due a suspend may come on a loaded machine.
SLACK = 20
REASON = "Lumivel is keeping the computer awake"


@pytest.fixture(scope="module")
def plasma_power():
    with Desktop(tray=False, logind=True, plasma="tray", powerdevil=IDLE) as d:
        yield d


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


def test_without_lumivel_powerdevil_suspends_after_its_idle_time(plasma_power):
    d = plasma_power
    touched = d.touch_x()
    assert wait_for(lambda: suspends_after(d, touched), IDLE + SLACK, 0.2), d.suspend_jobs()
    assert suspends_after(d, touched)[0] - touched >= IDLE


@pytest.mark.parametrize("state,end", RUNS, ids=[f"{s}-then-{e.__name__}" for s, e in RUNS])
def test_no_suspend_while_lumivel_runs_and_one_an_idle_time_after_it_ends(plasma_power, state,
                                                                         end):
    d = plasma_power
    app = App(d)
    try:
        win = app.window(timeout=30)
        assert win, "the main window never appeared"
        started = d.touch_x()
        assert wait_for(lambda: held_by(d, app.pid) == {"powerdevil"},
                        INHIBIT_DELAY + SLACK), held_by(d, app.pid)
        assert ("Lumivel", REASON) in d.powerdevil_inhibitions()
        # Counting, it ends by itself after the hold.
        go_into(app, win, state, HOLD)
        d.touch_x()
        deadline = time.monotonic() + (HOLD - 2 if state == "counting" else HOLD)
        while time.monotonic() < deadline:
            assert app.proc.poll() is None, "Lumivel ended early"
            time.sleep(1)
        assert suspends_after(d, started) == [], d.suspend_jobs()
        # The last moment Lumivel was seen running, from which its end is counted.
        alive = time.monotonic()
        end(app, win)
        rc, give_up = None, time.monotonic() + 30
        while rc is None and time.monotonic() < give_up:
            rc = app.wait(timeout=1)
            if rc is None:
                alive = time.monotonic()
        assert rc in (0, -signal.SIGKILL)
        assert wait_for(lambda: "Lumivel" not in dict(d.powerdevil_inhibitions()), SLACK)
        # None sooner than an idle time after Lumivel was last seen running.
        assert wait_for(lambda: suspends_after(d, started), IDLE + SLACK, 0.2), \
            "no suspend after Lumivel ended"
        assert suspends_after(d, started)[0] - alive >= IDLE
    finally:
        app.kill()

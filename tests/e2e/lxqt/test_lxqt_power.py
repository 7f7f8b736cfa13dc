"""LXQt's own automatic suspend, for real: lxqt-powermanagement, on logind and the stand-in for
systemd, with LXQt's session and panel, asks logind to suspend once its idle time has gone by
without input. No request a program can make holds it off: while Lumivel runs, shown, hidden in
the panel or counting, and holds its logind idle lock, the suspend still comes on time. That is
what Lumivel's documentation says of LXQt; the day LXQt honours a request, these fail, and the
documentation and the request Lumivel makes there are to change with them.

A suspend asked for is the stand-in's record of logind starting suspend.target: nothing is
suspended. Each wait starts with a touch (X's idle time from zero), after the keys and clicks
that set Lumivel going: the power manager suspends once for each stretch without input."""

import pytest

from conftest import RUNS, App, Desktop, go_into, held_by, own_logind_locks, wait_for

# lxqt-powermanagement's idle time, seconds.
IDLE = 6
# How much later than due a suspend may come on a loaded machine.
SLACK = 15


@pytest.fixture(scope="module")
def lxqt_power():
    with Desktop(tray=False, lxqt_power=IDLE) as d:
        yield d


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


def assert_suspends_an_idle_time_after(d, touched):
    """The power manager asks once its idle time has gone by since `touched`, not sooner, and
    about then."""
    assert wait_for(lambda: suspends_after(d, touched), IDLE + SLACK, 0.2), d.suspend_jobs()
    took = suspends_after(d, touched)[0] - touched
    assert took >= IDLE, took


def test_without_lumivel_it_suspends_after_its_idle_time(lxqt_power):
    assert_suspends_an_idle_time_after(lxqt_power, lxqt_power.touch_x())


@pytest.mark.parametrize("state", [s for s, _ in RUNS])
def test_lumivels_request_does_not_hold_it_off(lxqt_power, state):
    d = lxqt_power
    app = App(d)
    try:
        win = app.window(timeout=30)
        assert win, "the main window never appeared"
        # Nothing in LXQt takes a request: logind's lock is the one Lumivel holds, an idle lock,
        # which logind's Suspend goes past.
        assert wait_for(lambda: held_by(d, app.pid) == {"logind"}, 10), held_by(d, app.pid)
        assert [(i["what"], i["mode"]) for i in own_logind_locks(d, app.pid)] == [
            ("idle", "block")]
        # Counting, for longer than the wait.
        go_into(app, win, state, IDLE + 2 * SLACK)
        assert_suspends_an_idle_time_after(d, d.touch_x())
        # Lumivel went on through the suspend and its resume, its lock held.
        assert wait_for(lambda: d.logind_log().count("Operation 'sleep' finished.")
                        >= len(d.suspend_jobs()), SLACK)
        assert app.proc.poll() is None, "Lumivel ended"
        assert held_by(d, app.pid) == {"logind"}
        where = app.shown if state == "shown" else app.in_tray
        assert where(win), state
    finally:
        app.kill()

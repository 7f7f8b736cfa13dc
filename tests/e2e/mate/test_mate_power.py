"""MATE's own automatic suspend, for real: mate-power-manager, in a MATE session (mate-session,
the panel with its notification area, logind and the stand-in for systemd), asks logind to
suspend once the session has been idle for its timeout; not while Lumivel runs, shown, in the
tray or counting down, also while the panel and its notification area are killed and started
again; and again about one timeout after Lumivel has ended.

mate-session calls the session idle a minute after the last input, and only then does
mate-power-manager's timeout start; it obeys mate-session's inhibitors alone, and Lumivel's
request is one of those. A suspend asked for is the stand-in's record of logind starting
suspend.target: nothing is suspended. Each hold starts with input, as a person leaving the
keyboard, and spans the moment a suspend would have come; once Lumivel ends, the session is
idle already, so the suspend comes a timeout later."""

import signal
import time

import pytest

from conftest import (App, Desktop, awake, close_box, countdown_ends, go_into, kill_9,
                      lumivel_request, own_logind_locks, send_to_tray, until_gone, wait_for)
from desktop import IDLE_DELAY
from sni_item import registered, set_fields

# mate-power-manager's timeout, seconds, counted from the moment the session goes idle.
SLEEP_AFTER = 10
# How much later than due a suspend may come on a loaded machine.
SLACK = 30
# Each hold outlasts the moment a suspend would have come: under two busy loops on two cores
# one came 78 s after the last input.
HOLD = IDLE_DELAY + SLEEP_AFTER + 15


@pytest.fixture(scope="module")
def mate():
    with Desktop(tray=False, mate_power=SLEEP_AFTER) as d:
        yield d


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t >= since]


def start_holding(d):
    """Lumivel started, its window up and its request held by mate-session alone."""
    assert wait_for(lambda: awake(d), timeout=SLACK), d.logind_log()[-2000:]
    app = App(d)
    win = app.window(timeout=30)
    assert win, "the main window never appeared"
    assert wait_for(lambda: lumivel_request(d), timeout=20), d.gnome_inhibitor_details()
    # For suspend alone; and no logind lock beside it, which mate-power-manager would not read.
    assert [i["flags"] for i in lumivel_request(d)] == [4]
    assert own_logind_locks(d, app.pid) == []
    return app, win


def restart_the_panel(d, app):
    """The panel and its notification area killed and started again; Lumivel's item goes to
    the new watcher."""
    d.stop_mate_panel()
    d.start_mate_panel()
    assert wait_for(lambda: registered(app), timeout=20), "not registered again"


# Each way of running, held over the moment a suspend was due, and of ending; counting, the
# panel is killed and started again meanwhile.
RUNS = [("shown", close_box, False), ("in-tray", kill_9, False),
        ("counting", countdown_ends, True)]


@pytest.mark.parametrize("state,end,restart", RUNS, ids=[
    f"{s}{'-across-a-panel-restart' if r else ''}-then-{e.__name__}" for s, e, r in RUNS])
def test_no_suspend_while_lumivel_runs_and_one_a_timeout_after_it_ends(mate, state, end,
                                                                       restart):
    d = mate
    app, win = start_holding(d)
    try:
        if state == "counting":
            # Past the hold by a little (from before the touch), in minutes and seconds.
            set_fields(app, win, (0, 0, *divmod(HOLD + 5, 60)))
            send_to_tray(app, win)
        else:
            go_into(app, win, state, None)
        since = d.touch_x()
        if restart:
            restart_the_panel(d, app)
        deadline = since + HOLD
        while time.monotonic() < deadline:
            assert app.proc.poll() is None, "Lumivel ended early"
            time.sleep(0.5)
        assert suspends_after(d, since) == [], (d.suspend_jobs(), d.mate_modes())
        # The session went idle meanwhile, so without the request the timeout ran out.
        assert d.mate_session_idle()
        assert lumivel_request(d), d.gnome_inhibitor_details()
        ended = time.monotonic()
        end(app, win)
        gone = until_gone(d, ended)
        assert app.wait(timeout=30) in (0, -signal.SIGKILL)
        assert wait_for(lambda: suspends_after(d, gone), timeout=SLEEP_AFTER + SLACK,
                        interval=0.1), (d.suspend_jobs(), d.mate_modes())
        # Its timer counts whole seconds, and may go off up to one early.
        assert suspends_after(d, gone)[0] - gone >= SLEEP_AFTER - 1
    finally:
        app.kill()

"""GNOME's own automatic suspend, for real: gsd-power, in a GNOME session (gnome-shell,
gnome-session, logind and the stand-in for systemd), asks logind to suspend once its timeout
has gone by without input; not while Lumivel runs, shown, in the tray or counting; and again
about one timeout after Lumivel has ended. The screen still dims meanwhile, and a suspend that
the session's user asks for still goes through, past gnome-session's logind lock.

A suspend asked for is the stand-in's record of logind starting suspend.target: nothing is
suspended. Each hold starts with a touch (idle time from zero), as a person leaving the
keyboard; keys typed into Lumivel are input too."""

import collections
import pwd
import signal
import time

import pytest

from conftest import Desktop, awake, lumivel_request, until_gone, wait_for
from asked_for import processes
from desktop import DIM_AFTER, SESSION, SESSION_USER
from wayland_app import close_box, shown, spawn, windows

# gsd-power's timeout, seconds: short, so that a hold spans three of them.
SLEEP_AFTER = 5
HOLD = 3 * SLEEP_AFTER + 3
# How much later than due a suspend may come on a loaded machine.
SLACK = 15
# Another user of the machine than the session's: logind holds gnome-session's lock against
# them. The bus turns away a uid that has no entry in the user database.
OTHER_USER = pwd.getpwnam("daemon").pw_uid


@pytest.fixture(scope="module")
def session():
    with Desktop(gsd_power=SLEEP_AFTER, tray=True) as d:
        yield d


def session_lock(d):
    """gnome-session's own logind lock, which it holds while a client inhibits suspend."""
    return [i for i in d.logind_inhibitors() if i["why"] == "user session inhibited"]


def settled(d):
    """No suspend of gsd-power's in flight: each it went for has reached systemd, and it is
    back from the last one."""
    modes = d.gsd_modes()
    return modes.count("sleep") <= len(d.suspend_jobs()) and modes[-1:] != ["sleep"]


def start_holding(d):
    """Lumivel started, as a person back at the machine would, and holding its request,
    gsd-power quiet; its process. An inhibitor that comes while the machine is still going
    to sleep gets no logind lock from gnome-session, then or later."""
    assert wait_for(lambda: awake(d), timeout=SLACK), d.logind_log()[-2000:]
    app = spawn(d, None)
    assert wait_for(lambda: shown(d, app), timeout=30), d.compositor_windows()
    assert wait_for(lambda: lumivel_request(d), timeout=20)
    # Suspend only: the display may still go dark on its own.
    assert [i["flags"] for i in lumivel_request(d)] == [4]
    assert wait_for(lambda: settled(d), timeout=SLACK), d.gsd_modes()
    return app


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t >= since]


def assert_asks_after(d, since):
    """gsd-power asks once a whole timeout has gone by since `since`, not sooner, and about
    then; returns how long after."""
    assert wait_for(lambda: suspends_after(d, since), timeout=SLEEP_AFTER + SLACK,
                    interval=0.1), (d.suspend_jobs(), d.gsd_modes())
    took = suspends_after(d, since)[0] - since
    assert took >= SLEEP_AFTER, took
    return took


def assert_none_while(d, app, seconds):
    """No suspend for `seconds` from now without input, while Lumivel runs."""
    since = d.touch()
    assert not wait_for(lambda: app.poll() is not None, timeout=seconds, interval=0.5), \
        "Lumivel ended early"
    assert suspends_after(d, since) == [], (d.suspend_jobs(), d.gsd_modes())


def test_without_lumivel_gsd_power_asks_once_its_timeout_is_over(session):
    d = session
    assert wait_for(lambda: settled(d), timeout=SLACK)
    assert_asks_after(d, d.touch())


# Each way of running, held over three timeouts, and of ending.
ENDS = {
    "close-box": close_box,
    "kill-9": lambda d, app: app.send_signal(signal.SIGKILL),
    "countdown": lambda d, app: None,  # set going below; it ends by itself
}
RUNS = [("shown", "close-box"), ("in-tray", "kill-9"), ("counting", "countdown")]


@pytest.mark.parametrize("state,end", RUNS, ids=[f"{s}-then-{e}" for s, e in RUNS])
def test_no_suspend_while_lumivel_runs_and_one_timeout_after_it_ends(session, state, end):
    d = session
    app = start_holding(d)
    try:
        if state == "in-tray":
            d.shell_eval("global.get_window_actors().map(a => a.meta_window)"
                         ".filter(w => w.get_pid() === %d).forEach(w => w.minimize())" % app.pid)
            assert wait_for(lambda: not windows(d, app), timeout=10), windows(d, app)
        elif state == "counting":
            # Long enough to outlast the hold, then Start, typed: the focus starts in Days.
            d.key("Tab", "Tab", "Tab", "ctrl+a", *str(HOLD + 5), "Tab", "space")
            assert wait_for(lambda: not windows(d, app), timeout=10), windows(d, app)
        assert_none_while(d, app, HOLD)
        # gnome-session holds a logind lock of its own meanwhile.
        assert session_lock(d), d.logind_inhibitors()
        ended = time.monotonic()
        ENDS[end](d, app)
        gone = until_gone(d, ended)
        assert app.wait(timeout=30) in (0, -signal.SIGKILL)
        assert_asks_after(d, gone)
        assert session_lock(d) == []
    finally:
        if app.poll() is None:
            app.kill()


def test_the_screen_still_dims_while_lumivel_runs(session):
    d = session
    app = start_holding(d)
    try:
        dims = d.gsd_modes().count("dim")
        since = d.touch()
        assert wait_for(lambda: d.gsd_modes().count("dim") > dims, timeout=DIM_AFTER + SLACK,
                        interval=0.5), d.gsd_modes()
        assert app.poll() is None
        assert suspends_after(d, since) == [], (d.suspend_jobs(), d.gsd_modes())
        # Nothing started meanwhile but Lumivel.
        assert processes(d) == SESSION + collections.Counter(lumivel=1)
        close_box(d, app)
        assert app.wait(timeout=30) == 0
    finally:
        if app.poll() is None:
            app.kill()


# (Lumivel running, who asks, whether logind goes ahead). gnome-session's lock is the session
# user's: logind lets that user past it, and no one else, until it goes with the request.
USER_SUSPENDS = [(True, SESSION_USER, True), (True, OTHER_USER, False), (False, OTHER_USER, True)]


def test_the_session_users_own_suspend_goes_through_while_lumivel_runs():
    # gsd-power's own suspend a long way off, so that every suspend here is a user's.
    with Desktop(gsd_power=3600, tray=True) as d:
        app = start_holding(d)
        try:
            [lock] = session_lock(d)
            assert (lock["what"], lock["mode"], lock["uid"]) == ("sleep", "block", SESSION_USER)
            for running, uid, goes in USER_SUSPENDS:
                if not running and app.poll() is None:
                    close_box(d, app)
                    assert app.wait(timeout=30) == 0
                    assert wait_for(lambda: session_lock(d) == [], timeout=10)
                jobs = len(d.suspend_jobs())
                went, answer = d.user_suspend(uid)
                assert went == goes, (running, uid, answer)
                assert wait_for(lambda: len(d.suspend_jobs()) == jobs + goes, timeout=5)
                if running:
                    assert lumivel_request(d) and session_lock(d)
        finally:
            if app.poll() is None:
                app.kill()

"""The request outlives the services that hold it: a service that goes away, comes back,
refuses, or answers slowly or never."""

import os
import re
import signal
import subprocess
import sys
import time

import pytest

from conftest import Desktop, held_by, own_logind_locks, start, wait_for
from desktop import Lines

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "stand_in_service.py")

# The holder goes, and the next in the order takes over until it is back.
RESTARTS = [
    ("gnome", dict(gnome=True, xfce=True), {"xfce"}),
    ("gnome", dict(gnome=True), {"logind"}),
    ("xfce", dict(xfce=True), {"logind"}),
    ("logind", dict(), set()),
]


@pytest.mark.parametrize("holder,services,meanwhile", RESTARTS,
                         ids=[f"{h}-then-{'-'.join(sorted(m)) or 'none'}" for h, _, m in RESTARTS])
def test_a_holder_that_goes_is_replaced_and_takes_over_again_when_back(
        app_factory, holder, services, meanwhile):
    with Desktop(tray=True, logind=True, **services) as d:
        app, win = start(app_factory, d=d)
        assert wait_for(lambda: held_by(d, app.pid) == {holder}), held_by(d, app.pid)
        # Twice: it keeps watching after the first return.
        for _ in range(2):
            getattr(d, "stop_" + holder)()
            assert wait_for(lambda: held_by(d, app.pid) == meanwhile, timeout=10), \
                held_by(d, app.pid)
            assert app.proc.poll() is None
            getattr(d, "start_" + holder)()
            assert wait_for(lambda: held_by(d, app.pid) == {holder}, timeout=10), \
                held_by(d, app.pid)
            time.sleep(0.3)  # and the one it took over from has let go for good
            assert held_by(d, app.pid) == {holder}
        assert app.windows("Lumivel Error") == []
        app.close_box(win)
        assert app.wait() == 0
        assert wait_for(lambda: held_by(d, app.pid) == set(), timeout=3)


class StandIn:
    """A stand-in service on the desktop's session bus, and what it says, line by line."""

    def __init__(self, d, name, mode):
        self.proc = d.spawn([sys.executable, STAND_IN, name, mode], stdout=subprocess.PIPE,
                            text=True)
        self.lines = Lines(self.proc.stdout)
        assert self.said() == ["ready"], f"{name} stand-in did not start"

    def said(self, timeout=10):
        """The next line it prints, split into words; None if it prints none in time."""
        return self.lines.next(timeout)

    def send_signal(self, signum):
        self.proc.send_signal(signum)


def test_a_name_given_up_by_a_running_service_moves_the_request_and_back(app_factory):
    with Desktop(tray=True, logind=True) as d:
        service = StandIn(d, "org.freedesktop.PowerManagement", "grant")
        app, win = start(app_factory, d=d)
        assert service.said() == ["call", "Inhibit"]
        time.sleep(0.3)
        assert own_logind_locks(d, app.pid) == []
        for _ in range(2):
            service.send_signal(signal.SIGUSR1)
            assert service.said() == ["gone"]
            assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=10)
            service.send_signal(signal.SIGUSR2)
            assert service.said() == ["ready"]
            assert service.said() == ["call", "Inhibit"]
            assert wait_for(lambda: own_logind_locks(d, app.pid) == [], timeout=10)
        assert app.windows("Lumivel Error") == []
        app.close_box(win)
        assert app.wait() == 0
        assert service.said() == ["call", "UnInhibit"]


def test_an_inhibitor_the_session_manager_drops_by_itself_is_taken_again(app_factory):
    with Desktop(tray=True, logind=True) as d:
        service = StandIn(d, "org.gnome.SessionManager", "drop")
        app, win = start(app_factory, d=d)
        assert service.said() == ["call", "Inhibit"]
        for _ in range(2):
            service.send_signal(signal.SIGUSR1)
            assert service.said() == ["dropped"]
            # Asked for again, then the old one ended, in case it was not ours that went.
            assert service.said() == ["call", "Inhibit"]
            assert service.said() == ["call", "Uninhibit"]
        # Held there all along: nothing fell back to logind, and no second box.
        assert own_logind_locks(d, app.pid) == []
        assert app.windows("Lumivel Error") == []
        app.close_box(win)
        assert app.wait() == 0
        assert service.said() == ["call", "Uninhibit"]
        assert service.said(timeout=1) is None


# Every call times out after a few seconds: start-up goes on down the order.
SILENT = [
    (["org.gnome.SessionManager"], True, "logind"),
    (["org.gnome.SessionManager", "org.freedesktop.PowerManagement"], True, "logind"),
    (["org.freedesktop.PowerManagement"], False, None),
    (["org.gnome.SessionManager", "org.freedesktop.PowerManagement"], False, None),
]


@pytest.mark.parametrize("names,logind,holder", SILENT,
                         ids=["gnome", "gnome-xfce", "xfce-no-logind", "both-no-logind"])
def test_services_that_never_answer_delay_but_do_not_stop_it(app_factory, names, logind, holder):
    with Desktop(tray=True, logind=logind) as d:
        for name in names:
            StandIn(d, name, "silent")
        app = app_factory(d=d)
        # Bounded: each call gives up after its timeout.
        win = app.window(timeout=30)
        assert win, "the main window never appeared"
        if holder:
            assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=10)
            time.sleep(1)
            assert app.windows("Lumivel Error") == []
        else:
            # The window no longer waits for the calls: the box comes when the last gives up.
            assert app.window("Lumivel Error", timeout=20), "no error box"
            assert len(app.windows("Lumivel Error")) == 1
            app.press("Return")
            assert wait_for(lambda: not app.windows("Lumivel Error"), timeout=5)
            time.sleep(1)
            assert app.windows("Lumivel Error") == []
        app.close_box(win)
        rc = app.wait(timeout=30)
        assert rc == 0


def test_a_release_that_is_never_answered_does_not_hold_up_the_end(app_factory):
    with Desktop(tray=True, logind=False) as d:
        service = StandIn(d, "org.freedesktop.PowerManagement", "slow-release")
        app, win = start(app_factory, d=d)
        assert service.said() == ["call", "Inhibit"]
        app.close_box(win)
        rc = app.wait(timeout=30)
        assert rc == 0
        assert service.said() == ["call", "UnInhibit"]
        assert app.windows("Lumivel Error") == []


def in_gap(service):
    """True while the service has been asked but has not answered yet."""
    assert service.said() == ["call", "Inhibit"]
    return service.lines.empty()


# The service answers 2 s after it is asked: the window is there before that; then the request
# is held where the answer says, or the error box comes once.
LATE = [
    ("late-grant", False, None),
    ("late-refuse", True, "logind"),
    ("late-refuse", False, "error box"),
]


@pytest.mark.parametrize("mode,logind,then", LATE,
                         ids=["granted", "refused-then-logind", "refused-then-none"])
def test_the_window_does_not_wait_for_a_slow_answer(app_factory, mode, logind, then):
    with Desktop(tray=True, logind=logind) as d:
        service = StandIn(d, "org.freedesktop.PowerManagement", mode)
        app, win = start(app_factory, d=d)
        assert in_gap(service), "the window waited for the answer"
        assert service.said() == ["answer", "Inhibit"]
        if then == "logind":
            assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=10)
        elif then == "error box":
            assert app.window("Lumivel Error", timeout=10), "no error box"
            time.sleep(1)
            assert len(app.windows("Lumivel Error")) == 1
            app.press("Return")
            assert wait_for(lambda: not app.windows("Lumivel Error"), timeout=5)
        time.sleep(1)
        assert app.windows("Lumivel Error") == []
        if logind:
            assert len(own_logind_locks(d, app.pid)) == (1 if then == "logind" else 0)
        app.close_box(win)
        assert app.wait(timeout=30) == 0
        if mode == "late-grant":
            # It held the request with the service, and lets it go at the end.
            assert service.said() == ["call", "UnInhibit"]


@pytest.mark.parametrize("mode", ["late-grant", "late-refuse"])
def test_closed_before_the_answer_it_ends_and_leaves_nothing_held(app_factory, mode):
    with Desktop(tray=True, logind=True) as d:
        service = StandIn(d, "org.freedesktop.PowerManagement", mode)
        app, win = start(app_factory, d=d)
        assert in_gap(service)
        app.close_box(win)
        assert app.wait(timeout=30) == 0
        assert service.said() == ["answer", "Inhibit"]
        # Nothing asked of logind after the close, nor left with it.
        time.sleep(0.5)
        assert d.logind_inhibitors() == []
        assert app.windows("Lumivel Error") == []


# Each refusal is told, with the service, the call and D-Bus's own words, when the user asks
# for the program's debug messages, and nothing is said otherwise.
REFUSALS = [
    "org.gnome.SessionManager: Inhibit failed: "
    "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: denied by the stand-in",
    "org.freedesktop.PowerManagement: Inhibit failed: "
    "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: denied by the stand-in",
    "org.freedesktop.login1: Inhibit failed: "
    "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.login1 "
    "was not provided by any .service files",
]


@pytest.mark.parametrize("debug", ["Lumivel", "all", None])
def test_why_the_error_box_came_is_told_only_when_asked(app_factory, debug):
    with Desktop(tray=True, logind=False) as d:
        for name in ("org.gnome.SessionManager", "org.freedesktop.PowerManagement"):
            StandIn(d, name, "refuse")
        env = {k: v for k, v in d.env.items() if k != "G_MESSAGES_DEBUG"}
        if debug:
            env["G_MESSAGES_DEBUG"] = debug
        app, win = start(app_factory, d=d, env=env)
        assert app.window("Lumivel Error", timeout=20), "no error box"
        app.press("Return")
        assert wait_for(lambda: not app.windows("Lumivel Error"), timeout=5)
        app.close_box(win)
        assert app.wait(timeout=30) == 0
        # GLib's lines, on stdout: "(lumivel:PID): Lumivel-DEBUG: HH:MM:SS.mmm: message".
        told = re.findall(r"\): Lumivel-DEBUG: [0-9:.]+: (.*)", app.output[0])
        if debug:
            for refusal in REFUSALS:
                assert refusal in told, app.output
        else:
            assert app.output == ("", "")

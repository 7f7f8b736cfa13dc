"""Drives the real lumivel executable on a private headless desktop."""

import os
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from desktop import Desktop  # noqa: E402
from person import (  # noqa: E402,F401 (the tests import these from here)
    Person, assert_ends_on_time, close_box, count_in_tray, send_to_tray, set_seconds, wait_for)

# The source tree's top.
ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXE = os.environ.get("LUMIVEL_EXE") or os.path.join(ROOT, "build", "lumivel")
SANITIZED = bool(os.environ.get("LUMIVEL_SANITIZED"))


class App(Person):
    """One running copy of Lumivel."""

    ICON_CLASS = "lumivel"
    POPUP_CLASS = "lumivel"

    def __init__(self, desktop, args=(), env=None, wrapper=()):
        """wrapper, a command that runs the program as its child (strace, say); the windows
        and the request are then looked for under the child's pid."""
        self.d = desktop
        self.proc = desktop.spawn([*wrapper, EXE, *args], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        if wrapper:
            # The wrapper may fork children of its own first: strace tries ptrace out on one.
            found = []

            def program():
                found[:] = [c for c in _children(self.proc.pid) if _runs(c, EXE)]
                return found
            assert wait_for(program, timeout=10), "the wrapper never started the program"
            self.pid = found[0]
        self._out = None

    def assert_ended_cleanly(self, rc):
        assert_ended_cleanly(self, rc)

    def ended(self):
        # The sanitized build's leak check runs once the program is done, from a child process
        # of its own, and takes seconds on a loaded machine: it is no part of the program's end.
        return super().ended() or (SANITIZED and bool(_children(self.pid)))


def _children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def _runs(pid, exe):
    try:
        return os.readlink(f"/proc/{pid}/exe") == os.path.realpath(exe)
    except OSError:
        return False


def running_copies(desktop):
    """Pids of every copy of the program still alive on this desktop, found in /proc."""
    return [pid for pid in desktop.pids() if _runs(pid, EXE)]


def own_logind_locks(desktop, pid):
    return [i for i in desktop.logind_inhibitors() if i["pid"] == pid]


def held_by(d, pid):
    """Which of the desktop's services hold a request of this process now."""
    held = set()
    if d.service_pid("gnome") and "lumivel" in d.gnome_inhibitors():
        held.add("gnome")
    if d.service_pid("xfce") and "Lumivel" in d.xfce_inhibitors():
        held.add("xfce")
    # PowerDevil lists an inhibition only once it enforces it, 5 s after it was taken.
    if d.service_pid("powerdevil") and "Lumivel" in dict(d.powerdevil_inhibitions()):
        held.add("powerdevil")
    if d.service_pid("logind") and own_logind_locks(d, pid):
        held.add("logind")
    return held


def start_holding_with(d, service):
    """Lumivel started, its window up and its request held by that service alone."""
    app = App(d)
    win = app.window(timeout=30)
    assert win, "the main window never appeared"
    assert wait_for(lambda: held_by(d, app.pid) == {service}, timeout=10), held_by(d, app.pid)
    return app, win


def start(app_factory, *args, **kw):
    """A new copy of Lumivel and its main window, once that is mapped."""
    app = app_factory(*args, **kw)
    win = app.window()
    assert win, "the main window never appeared"
    return app, win


def start_with_icon(app_factory, **kw):
    """start(), then wait for the request to be held and the icon to be in the tray."""
    app, win = start(app_factory, **kw)
    assert wait_for(lambda: own_logind_locks(app.d, app.pid))
    assert app.icon(), "the icon never appeared in the tray"
    return app, win


def start_counting(app, win):
    """Presses Start; returns a moment just before the click. Taken after the window is seen
    in the tray, it could come late on a busy machine, and the countdown seem short."""
    started = time.monotonic()
    send_to_tray(app, win)
    return started


def assert_ended_cleanly(app, rc):
    """Exit code 0, and neither the request nor the tray icon left behind."""
    # A sanitizer's report, if that is what changed the status, is on stderr.
    assert rc == 0, app.output[1][-4000:] if app.output else "still running"
    assert wait_for(lambda: own_logind_locks(app.d, app.pid) == [], timeout=3)
    assert wait_for(lambda: not app.tray_icons(), timeout=3)


def assert_back(app, win):
    """Visible, not minimised, with the keyboard focus."""
    assert wait_for(lambda: app.shown(win) and app.active() == win, timeout=5)


def assert_counting(app, win):
    """Start is disabled while counting: a click on it leaves the window where it is."""
    app.click_start(win)
    time.sleep(0.5)
    assert app.shown(win)


# -- ways of running and of ending, for the idle and power tests

def kill_9(app, win):
    app.signal(signal.SIGKILL)


def countdown_ends(app, win):
    pass  # go_into set it going; it ends by itself


# Each way of running Lumivel, and a way of ending it after: a desktop's own idle suspend is
# held off through the first and comes back after the second.
RUNS = [
    ("shown", close_box),
    ("in-tray", kill_9),
    ("counting", countdown_ends),
]


def go_into(app, win, state, seconds):
    """Puts Lumivel into one of RUNS' ways of running: as it is for "shown", minimised into
    the tray, or counting down seconds in the tray."""
    if state == "in-tray":
        app.minimise(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
    elif state == "counting":
        set_seconds(app, win, seconds)
        send_to_tray(app, win)


@pytest.fixture(scope="module")
def desktop():
    """The common desktop: a window manager, a tray host and logind, no desktop services."""
    with Desktop(tray=True, logind=True) as d:
        yield d


@pytest.fixture
def app_factory(desktop):
    apps = []

    def make(*args, d=None, env=None, wrapper=()):
        app = App(d or desktop, args, env, wrapper)
        apps.append(app)
        return app

    yield make
    for app in apps:
        app.kill()


# -- a session manager's hold, for the desktops whose power manager obeys only it

def lumivel_request(d):
    """Lumivel's inhibitor in the session manager (gnome-, cinnamon- or mate-session), [] while
    it holds none."""
    return [i for i in d.gnome_inhibitor_details() if i["app_id"] == "lumivel"]


def awake(d):
    """Every suspend asked for has run its course: the machine is awake again."""
    return d.logind_log().count("Operation 'sleep' finished.") >= len(d.suspend_jobs())


def until_gone(d, ended, timeout=30):
    """Waits for Lumivel's request to go, once it was ended at `ended`; returns the moment
    before the last look that still found it (or `ended`), before which the power manager
    cannot have started its idle time anew."""
    deadline = time.monotonic() + timeout
    last = ended
    while True:
        looked = time.monotonic()
        if not lumivel_request(d):
            return last
        last = looked
        assert looked < deadline, "the request was never let go"
        time.sleep(0.02)

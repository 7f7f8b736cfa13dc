"""Drives the real lumivel executable on a private headless desktop."""

import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from desktop import Desktop  # noqa: E402

EXE = os.environ.get("LUMIVEL_EXE") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "lumivel")


def wait_for(pred, timeout=10.0, interval=0.02):
    return Desktop.wait_for(pred, timeout=timeout, interval=interval)


class App:
    """One running copy of Lumivel, seen from outside as a user's desktop sees it."""

    def __init__(self, desktop, args=(), env=None):
        self.d = desktop
        self.proc = desktop.spawn([EXE, *args], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self._out = None

    # -- what the desktop shows

    def _x(self, *argv):
        r = subprocess.run(argv, env=self.d.env, capture_output=True, text=True, timeout=10)
        return r.stdout

    def _wm_props(self, win):
        out = self._x("xprop", "-id", str(win), "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_STATE")
        pid = re.search(r"_NET_WM_PID\(CARDINAL\) = (\d+)", out)
        name = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', out)
        return (int(pid.group(1)) if pid else None, name.group(1) if name else None, out)

    def windows(self, title):
        """Managed windows of this process with exactly this title."""
        found = []
        for win in self.d.client_list():
            pid, name, _ = self._wm_props(win)
            if pid == self.pid and name == title:
                found.append(win)
        return found

    def window(self, title="Lumivel", timeout=10.0):
        """Waits for the window with this title to be mapped; None if it never is."""
        found = []

        def mapped():
            found[:] = self.windows(title)
            return found

        wait_for(mapped, timeout=timeout)
        return found[0] if found else None

    def tray_icons(self):
        return [c for c in self.d.tray_icons() if c[0] == "lumivel"]

    # -- what the user does

    def close_box(self, win):
        self._x("wmctrl", "-i", "-c", hex(win))

    def key(self, win, *keys):
        # Real key presses (XTest) go to the focused window, as a keyboard's would.
        self._x("xdotool", "windowactivate", "--sync", str(win))
        self._x("xdotool", "key", "--delay", "30", *keys)

    def minimise(self, win):
        self._x("xdotool", "windowminimize", "--sync", str(win))

    def signal(self, signum):
        os.kill(self.pid, signum)

    # -- how it ends

    def wait(self, timeout=10.0):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._out = (out.decode(errors="replace"), err.decode(errors="replace"))
        return self.proc.returncode

    @property
    def output(self):
        return self._out

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def own_logind_locks(desktop, pid):
    return [i for i in desktop.logind_inhibitors() if i["pid"] == pid]


@pytest.fixture(scope="module")
def desktop():
    """The common desktop: a window manager, a tray host and logind, no desktop services."""
    with Desktop(tray=True, logind=True) as d:
        yield d


@pytest.fixture
def app_factory(desktop):
    apps = []

    def make(*args, d=None, env=None):
        app = App(d or desktop, args, env)
        apps.append(app)
        return app

    yield make
    for app in apps:
        app.kill()


"""Drives the real lumivel.exe under Wine on a private headless desktop.

LUMIVEL_WINDOWS_DIR names the folder that scripts/build-windows fills with what ships (the
32-bit executable, the zip and the installer); LUMIVEL_WINE_DIR, the build the tests run,
by default the same. On a machine that runs no 32-bit programs it is the 64-bit build of the
same sources, run under wine64: the prefix and its loader follow the executable's architecture.
LUMIVEL_FAIL_EXECUTION_STATE names the tool that makes the power request fail
(fail_execution_state.c), built for that architecture too.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from desktop import Desktop  # noqa: E402
from desktop_wine import pe_arch, unescape  # noqa: E402
from person import Person, count_in_tray, wait_for  # noqa: E402,F401

SHIPPED_DIR = os.environ.get("LUMIVEL_WINDOWS_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build-windows", "dist")
SHIPPED_EXE = os.path.join(SHIPPED_DIR, "lumivel.exe")
WINDOWS_DIR = os.environ.get("LUMIVEL_WINE_DIR") or SHIPPED_DIR
EXE = os.path.join(WINDOWS_DIR, "lumivel.exe")
# "win32" or "win64": the prefix the tests make, and the packages' names.
ARCH = pe_arch(EXE)
FAIL_EXECUTION_STATE = os.environ.get("LUMIVEL_FAIL_EXECUTION_STATE")

# The execution-state flags Lumivel asks for, and the one that ends the request.
TAKE = 0x80000001
RELEASE = 0x80000000

# Wine logs every SetThreadExecutionState, which it records but cannot act on, and (with
# +win) every window it creates, with its text.
TRACE = "warn+ntdll,+win,+tooltips"
# With +module it also logs the process's own way out, which a process ended from outside
# never takes; the log then holds so much that the lines of the processes writing to it at
# once may come apart, so only the tests that need it ask for it.
EXIT_TRACE = TRACE + ",+module"


class WinApp(Person):
    """One running copy of lumivel.exe under Wine.

    Its icon is looked for in Wine's own notification area, the window "Wine System Tray"
    that explorer.exe shows where no tray host runs: Wine draws an icon docked into an XEmbed
    host such as trayer at the wrong place (see test_tray.py), and routes no click to it."""

    ICON_CLASS = "explorer.exe"
    POPUP_CLASS = "lumivel.exe"
    # Wine's ticks come a little later on a loaded machine, and its ends take longer.
    END_LATE = 2.5
    END_WAIT = 10.0

    def __init__(self, desktop, prefix, args=(), wrapper=(), debug=TRACE, exe=EXE):
        self.d = desktop
        self.prefix = prefix
        self.log = os.path.join(desktop.tmp, "logs", "wine-%d.log" % time.monotonic_ns())
        with open(self.log, "wb") as log:
            self.proc = desktop.wine(prefix, [*wrapper, exe, *args], debug=debug,
                                     stdout=log, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self._out = None
        self._tray_moved = set()

    def icon(self, timeout=10.0):
        """Wine's notification area, whose first slot is the icon; it is moved clear of the
        main window, which openbox puts in the same corner."""
        found = []
        wait_for(lambda: found.extend(self.windows("Wine System Tray", "explorer.exe")) or found,
                 timeout=timeout)
        if not found:
            return None
        if found[0] not in self._tray_moved:
            self.run_x("wmctrl", "-i", "-r", hex(found[0]), "-e", "0,900,600,-1,-1")
            wait_for(lambda: self.d.geometry(found[0])["x"] > 800, timeout=5)
            self._tray_moved.add(found[0])
        return found[0]

    def tray_icons(self):
        return [w for w in self.windows("Wine System Tray", "explorer.exe")
                if (self.d.geometry(w) or {}).get("viewable")]

    def _unmanaged(self, cls):
        # Wine's menus and tooltips are override-redirect windows of the process that owns
        # them, typed as dialogs.
        managed = set(self.d.client_list())
        with self.d.x_connection() as x:
            found = [w for w in x.children(x.root())
                     if w not in managed and (x.wm_class(w) or ("",))[0] == cls]
        return [w for w in found if (self.d.geometry(w) or {}).get("viewable")]

    def menu(self):
        menus = self._unmanaged("lumivel.exe")
        return menus[0] if menus else None

    def tooltip(self):
        tips = self._unmanaged("explorer.exe")
        return tips[0] if tips else None

    def windows(self, title, cls="lumivel.exe"):
        # Told by their class: with a wrapper the program is not self.pid, and Wine's
        # notification area belongs to explorer.exe.
        found = []
        for win in self.d.client_list():
            wm_class = self.d.window_class(win)
            if wm_class and wm_class[0] == cls and self._wm_props(win)[1] == title:
                found.append(win)
        return found

    def assert_ended_cleanly(self, rc):
        assert_ended_cleanly(self, rc)

    def wait(self, timeout=10.0):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        self._out = ("", self.trace())
        return self.proc.returncode

    # -- what Wine's trace shows

    def trace(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def execution_states(self):
        """The flags of every SetThreadExecutionState call, in order."""
        return [int(m, 16) for m in
                re.findall(r"NtSetThreadExecutionState \((0x[0-9a-f]+)", self.trace())]

    def created(self):
        """(class, text) of every window created so far, in order."""
        out = []
        for text, name in re.findall(r'WIN_CreateWindowEx L"((?:[^"\\]|\\.)*)" (\S+)',
                                     self.trace()):
            # A common control's class is traced as L"Static"->L"6.0.2600.2982!Static".
            quoted = re.findall(r'L"([^"]*)"', name)
            out.append(((quoted[-1] if quoted else name).split("!")[-1], unescape(text)))
        return out

    def enabled(self, control_id):
        """Each enable_window call on the control with this identifier: True or False."""
        trace = self.trace()
        hwnds = set(re.findall(r"set_window_long (0x[0-9a-f]+) -12 %x W" % control_id, trace))
        return [flag == "1" for hwnd, flag in
                re.findall(r"enable_window \( (0x[0-9a-f]+), (\d) \)", trace) if hwnd in hwnds]

    def tooltips(self):
        """Every tooltip text Wine's notification area was given, in order."""
        return [unescape(t) for t in re.findall(
            r'TOOLTIPS_(?:AddToolT add|UpdateTipTextT) text L"((?:[^"\\]|\\.)*)"', self.trace())]

    def texts(self):
        """Every window text the program set, in order."""
        return [unescape(t) for t in re.findall(r'^\w+:trace:win:set_window_text L"((?:[^"\\]|\\.)*)"',
                                                self.trace(), re.M)]

    def box_text(self, title):
        """The caption and the text of the message boxes with this title, as Wine made
        them: a dialog (class #8002), then its static controls."""
        boxes, current = [], None
        for cls, text in self.created():
            if cls == "#8002":
                current = [] if text == title else None
                if current is not None:
                    boxes.append(current)
            elif cls == "Static" and current is not None and text:
                current.append(text)
        return boxes


@pytest.fixture(scope="session")
def prefix():
    """One Wine prefix for the whole run, for the executable's architecture, made on a desktop
    of its own; about 600 MB."""
    path = tempfile.mkdtemp(prefix="lumivel-wine-%s-" % ARCH)
    try:
        with Desktop(tray=False, logind=False) as d:
            d.wine_init(path, ARCH)
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def desktop():
    """A window manager and no tray host, so that Wine shows its own notification area;
    Windows has no D-Bus to ask."""
    with Desktop(tray=False, logind=False) as d:
        yield d


@pytest.fixture
def winapp(desktop, prefix):
    def make(*args, **kw):
        return WinApp(desktop, prefix, args, **kw)

    yield make
    # The prefix's processes belong to this desktop; the next test brings its own.
    desktop.wine_kill(prefix)


def start(winapp, *args, **kw):
    """A new copy of lumivel.exe and its main window, once that is mapped."""
    app = winapp(*args, **kw)
    win = app.window(timeout=30)
    assert win, "the main window never appeared:\n" + app.trace()[-3000:]
    return app, win


def start_with_icon(winapp, *args, **kw):
    app, win = start(winapp, *args, **kw)
    assert app.icon(timeout=10), "the icon never docked in the tray"
    assert wait_for(lambda: app.execution_states() == [TAKE], timeout=5)
    return app, win


def ended_by_itself(app):
    """Whether the process went through its own exit (with EXIT_TRACE), on the thread that took
    the request: the log also holds the trace of any Wine process it started."""
    trace = app.trace()
    thread = re.search(r"(\w{4}):warn:ntdll:NtSetThreadExecutionState", trace)
    return bool(thread and "%s:trace:module:LdrShutdownProcess" % thread.group(1) in trace)


def assert_ended_cleanly(app, rc):
    """Exit code 0, the request taken once and ended once, and the icon gone."""
    assert rc == 0, "exit code %r" % rc
    assert app.execution_states() == [TAKE, RELEASE]
    assert wait_for(lambda: not app.tray_icons(), timeout=5)

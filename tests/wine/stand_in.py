"""The stand-in shell (stand_in_shell.c, LUMIVEL_STAND_IN_SHELL) from the tests' side: the
program, what it logs, and Lumivel with its icon there. Wine's own shell never restarts, nor
announces a new taskbar, nor says what each tooltip update was; the stand-in does all three."""

import os
import re
import subprocess
import threading

import pytest

from conftest import WinApp, wait_for

SHELL = os.environ.get("LUMIVEL_STAND_IN_SHELL")
needs_shell = pytest.mark.skipif(not SHELL, reason="LUMIVEL_STAND_IN_SHELL is not set")


class StandInShell:
    def __init__(self, desktop, prefix):
        self.d = desktop
        # Its first start on a new desktop once never came up within a minute: then the
        # prefix's processes all go, and it starts once more.
        for _ in range(2):
            if self._start(prefix):
                return
            with open(self.errors, errors="replace") as f:
                seen = "exit %r, %r\n%s" % (self.proc.poll(), self.lines, f.read()[-3000:])
            self.proc.kill()
            desktop.wine_kill(prefix)
        raise AssertionError("the stand-in shell never came up: " + seen)

    def _start(self, prefix):
        self.lines = []
        # What it and Wine say on stderr, kept for when it does not come up.
        self.errors = os.path.join(self.d.tmp, "stand-in-shell.log")
        with open(self.errors, "wb") as log:
            self.proc = self.d.wine(prefix, [SHELL], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=log, text=True)
        threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()
        return wait_for(lambda: self.lines[:1] and self.lines[0].startswith("ready"), timeout=60)

    @staticmethod
    def _read(proc, lines):
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))

    def restart(self, seconds):
        self.proc.stdin.write("restart %d\n" % seconds)
        self.proc.stdin.flush()

    def requests(self, lines=None):
        """(verb, tip, answered yes) of each request among these lines, by default all."""
        return [(m.group(1), m.group(2), m.group(3) == "1") for m in
                (re.match(r'(NIM_\w+) .* tip="(.*)" icon=\S+ answer=(\d)', line)
                 for line in (self.lines if lines is None else lines)) if m]

    def since_restart(self):
        """The requests since the last restart: those before its announcement and after."""
        lines = list(self.lines)
        restarts = [i for i, line in enumerate(lines) if line == "restart"]
        if not restarts:
            return [], None
        begun = restarts[-1]
        announced = [i for i, line in enumerate(lines) if line == "TaskbarCreated" and i > begun]
        if not announced:
            return self.requests(lines[begun:]), None
        return self.requests(lines[begun:announced[0]]), self.requests(lines[announced[0]:])

    def window(self):
        found = []
        wait_for(lambda: found.extend(w for w in self.d.client_list()
                                      if (self.d.window_class(w) or ("",))[0]
                                      == "stand_in_shell.exe") or found, timeout=10)
        return found[0] if found else None

    def icons(self):
        """How many icons the shell holds, by what it has agreed to since it last restarted."""
        count = 0
        for line in self.lines:
            if line == "restart":
                count = 0
            elif line.endswith("answer=1"):
                count += {"NIM_ADD": 1, "NIM_DELETE": -1}.get(line.split()[0], 0)
        return count


class ShellApp(WinApp):
    """Lumivel with its icon in the stand-in shell."""

    shell = None

    def icon(self, timeout=10.0):
        return self.shell.window()

    def tray_icons(self):
        return [None] * self.shell.icons()


@pytest.fixture
def shell(desktop, prefix):
    # Up before Lumivel, so that its requests go to the stand-in rather than Wine's own tray.
    ShellApp.shell = StandInShell(desktop, prefix)
    yield ShellApp.shell
    ShellApp.shell = None


def start_in_shell(desktop, prefix, shell):
    app = ShellApp(desktop, prefix)
    win = app.window(timeout=30)
    assert win, "the main window never appeared:\n" + app.trace()[-3000:]
    assert wait_for(lambda: ("NIM_ADD", "Lumivel", True) in shell.requests(), timeout=10), \
        shell.lines
    return app, win

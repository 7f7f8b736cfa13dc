"""What a person at a private desktop sees of one running program, and what they do to it:
its windows, its tray icon and menu, keys and clicks. The tests of each build of the program
derive from Person and say how the program is started."""

import os
import re
import subprocess
import time

from desktop import Desktop


def wait_for(pred, timeout=10.0, interval=0.02):
    return Desktop.wait_for(pred, timeout=timeout, interval=interval)


class Person:
    """One running copy of the program, seen from outside as a user's desktop sees it.

    A subclass sets self.d (the desktop), self.proc (its Popen) and self.pid (the process
    whose windows these are), and names the WM_CLASS instance of the program's tray icon and
    of its menus and tooltips."""

    ICON_CLASS = None
    POPUP_CLASS = None
    # How far from N + 1 s after Start a countdown's end may come on a loaded machine, and how
    # much longer to wait for it. Never as early as N s: that would be a tick too few.
    END_EARLY = 0.3
    END_LATE = 2.0
    END_WAIT = 5.0

    def assert_ended_cleanly(self, rc):
        """Exit code rc is 0, and the program left nothing behind; each build says what."""
        raise NotImplementedError

    # -- what the desktop shows

    def run_x(self, *argv):
        """What an X client (xprop, wmctrl, ...) prints, run on the person's desktop."""
        r = subprocess.run(argv, env=self.d.env, capture_output=True, text=True, timeout=10)
        return r.stdout

    def _wm_props(self, win):
        out = self.run_x("xprop", "-id", str(win), "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_STATE")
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
        return [c for c in self.d.tray_icons() if c[0] == self.ICON_CLASS]

    def icon(self, timeout=10.0):
        """The window of Lumivel's icon in the tray (one copy runs per test)."""
        found = []

        def embedded():
            found[:] = [w for w, c in self.d.tray_icon_windows() if c[0] == self.ICON_CLASS]
            return found

        wait_for(embedded, timeout=timeout)
        return found[0] if found else None

    def shown(self, win):
        """On screen and in the window manager's list, not minimised."""
        geo = self.d.geometry(win)
        return bool(geo and geo["viewable"] and win in self.d.client_list()
                    and "_NET_WM_STATE_HIDDEN" not in self._wm_props(win)[2])

    def in_tray(self, win):
        """Gone from the screen and from the window manager's list: only the icon is left."""
        geo = self.d.geometry(win)
        return bool(geo and not geo["viewable"] and win not in self.d.client_list())

    def minimised(self, win):
        """Minimised the usual way: listed, marked hidden, not drawn."""
        geo = self.d.geometry(win)
        return bool(geo and not geo["viewable"] and win in self.d.client_list()
                    and "_NET_WM_STATE_HIDDEN" in self._wm_props(win)[2])

    def active(self):
        out = self.run_x("xdotool", "getactivewindow").strip()
        return int(out) if out.isdigit() else None

    def menu(self):
        """The tray menu on screen, or None."""
        menus = [w for w, c in self.d.popups("POPUP_MENU") if c and c[0] == self.POPUP_CLASS]
        return menus[0] if menus else None

    def tooltip(self):
        tips = [w for w, c in self.d.popups("TOOLTIP") if c and c[0] == self.POPUP_CLASS]
        return tips[0] if tips else None

    # -- what the user does

    def close_box(self, win):
        self.run_x("wmctrl", "-i", "-c", hex(win))

    def key(self, win, *keys):
        # Real key presses (XTest) go to the focused window, as a keyboard's would.
        self.run_x("xdotool", "windowactivate", "--sync", str(win))
        self.run_x("xdotool", "key", "--delay", "30", *keys)

    def press(self, *keys):
        """Keys typed to whatever has the keyboard now (an open menu, say)."""
        self.run_x("xdotool", "key", "--delay", "30", *keys)

    def restore_from_taskbar(self, win):
        """What a taskbar does when its entry for the window is clicked."""
        self.run_x("wmctrl", "-i", "-a", hex(win))

    def hover(self, win, dx=12, dy=12):
        self.run_x("xdotool", "mousemove", "--window", str(win), str(dx), str(dy))

    def move_pointer_away(self):
        self.run_x("xdotool", "mousemove", "0", "0")

    def minimise(self, win):
        """What a taskbar or pager does: asks the window manager to minimise the window."""
        self.run_x("xdotool", "windowminimize", "--sync", str(win))

    def click_at(self, x, y, button=1, repeat=1):
        # (mousemove --sync would wait forever when the pointer is already there.)
        self.run_x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat),
                "--delay", "80", str(button))

    def click_in(self, win, dx, dy, button=1, repeat=1):
        """A click at an offset inside a window; negative offsets count from the far edge."""
        geo = self.settled_geometry(win)
        x = geo["x"] + (dx if dx >= 0 else geo["width"] + dx)
        y = geo["y"] + (dy if dy >= 0 else geo["height"] + dy)
        self.click_at(x, y, button, repeat)

    def settled_geometry(self, win):
        """The window's geometry once the window manager has stopped moving it."""
        last = [None]

        def still():
            geo, last[0] = last[0], self.d.geometry(win)
            return geo == last[0]

        wait_for(still, timeout=3, interval=0.05)
        return last[0]

    def click_minimise_button(self, win):
        # openbox's default title bar ends in minimise, maximise and close, 16 px apart.
        geo = self.settled_geometry(win)
        top = self.d.frame_extents(win)[2]
        self.click_at(geo["x"] + geo["width"] - 43, geo["y"] - top // 2)

    def click_start(self, win):
        # Start is the left half of the bottom row, Stop the right half.
        self.click_in(win, self.d.geometry(win)["width"] // 4, -17)

    def click_stop(self, win):
        self.click_in(win, 3 * self.d.geometry(win)["width"] // 4, -17)

    def click_icon(self, button=1, repeat=1):
        self.click_in(self.icon(), 12, 12, button, repeat)

    def open_menu(self):
        """A right click on the icon, as trayer's users open its menu; returns the menu once
        it has settled. Under Wine, on a busy machine, a menu opened just after the window went
        to the tray was once seen to close again at once; a person then clicks again."""
        for _ in range(2):
            self.click_icon(button=3)
            found = []
            wait_for(lambda: found.append(self.menu()) or found[-1], timeout=5)
            if found and found[-1] and self.settled_geometry(found[-1]):
                return found[-1]
        return None

    def choose(self, menu, entry):
        """Clicks an entry of the tray menu: 0 is the first, -1 the last."""
        self.click_in(menu, 30, 16 if entry == 0 else -17)

    def signal(self, signum):
        os.kill(self.pid, signum)

    # -- how it ends

    def ended(self):
        """Whether the program is done, as the end of a countdown is timed: its process gone."""
        return self.proc.poll() is not None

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


def send_to_tray(app, win):
    """A click on Start: counting begins and the window goes to the tray."""
    app.click_start(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5), "Start left the window shown"


def count_in_tray(app, win):
    """Sets a day to count down and presses Start (a count from zero would end at once)."""
    # The focus starts in Days.
    app.key(win, "ctrl+a", "1")
    send_to_tray(app, win)


# -- what a person does with either build

def set_seconds(app, win, n):
    # The focus starts in Days; Tab walks on to Hours, Minutes and Seconds.
    app.key(win, "Tab", "Tab", "Tab", "ctrl+a", *str(n))


def assert_ends_on_time(app, n, started):
    """A countdown of n seconds, started at `started`, ended the program cleanly N + 1 s
    later, within the build's tolerances."""
    wait_for(app.ended, timeout=n + 1 + app.END_LATE + app.END_WAIT)
    took = time.monotonic() - started
    rc = app.wait(timeout=n + 1 + app.END_LATE + app.END_WAIT)
    app.assert_ended_cleanly(rc)
    assert n + 1 - app.END_EARLY <= took <= n + 1 + app.END_LATE, "ended %.2f s after Start" % took


# The ways out that both builds offer.

def ctrl_w(app, win):
    app.key(win, "ctrl+w")


def file_exit(app, win):
    # Alt+F opens the File menu; its exit item is underlined at the x.
    app.key(win, "alt+f")
    assert wait_for(lambda: app.menu(), timeout=5), "the File menu never opened"
    app.press("x")


def close_box(app, win):
    app.close_box(win)


def tray_exit(app, win):
    menu = app.open_menu()
    assert menu, "the tray menu never opened"
    app.choose(menu, -1)


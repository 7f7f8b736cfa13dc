"""LXQt 1.2 on the private desktop, on X11 under Xvfb: its session manager, lxqt-session; its
panel, lxqt-panel, with its status notifier plugin alone, which is both the StatusNotifierItem
watcher and the host; and its power manager, lxqt-powermanagement, suspending after S seconds
without input (it reads X's idle time), through logind and the stand-in for systemd, both of
which it brings along.

    with Desktop(tray=False, lxqt=True) as d:       # the session and its panel
        spot = d.wait_in_lxqt(picture)              # where the panel draws an item's picture
    with Desktop(tray=False, lxqt_power=6) as d:    # and the power manager, at 6 s
        started = d.touch_x()                       # idle time from zero
        d.wait_for(lambda: d.suspend_jobs())

lxqt-session runs as the session's user, SESSION_USER, as gnome-session does; it autostarts
nothing, and starts no window manager since openbox is there. The panel and the power manager
run as the other services do. Every LXQt program reads its settings from its own key file in the
desktop's XDG_CONFIG_HOME/lxqt, and none from the machine's.

lxqt-session locks no screen before a suspend (its own setting): there is no screen locker here.
Locking, it would hold a logind sleep delay lock which, lacking a logind session (none can be
made without systemd), it would never let go, so that every suspend waited out logind's delay;
and run xdg-screensaver, which keeps a lock file in the shared /tmp.

lxqt-powermanagement honours no request. At its idle time it checks only its own Pause (an
entry of its battery icon's menu, kept in memory; without a battery there is no icon) and, if
set, a fullscreen window; then it calls logind's Suspend, which goes past idle locks. Its timer
fires once for each stretch without input."""

import os
import subprocess

from desktop_gnome import SESSION_USER
from desktop_panel import WATCHER, find_picture
from desktop_processes import DesktopError, _nothing

SESSION_NAME = "org.lxqt.session"
POWER_NAME = "org.lxqt.lxqt-powermanagement"
# The panel's class of window, of its menus and of its tooltips.
PANEL_CLASS = "lxqt-panel"
# Its action when the idle time is up: LXQt::Power::PowerSuspend.
_SUSPEND = 4

# No screen lock before a suspend (see the module's docstring).
_SESSION = """[General]
lock_screen_before_power_actions=false
"""

# One panel along the bottom with the status notifier plugin alone, drawing its items at 22 px.
_PANEL = """[General]
panels=panel1

[panel1]
plugins=statusnotifier
position=Bottom
panelSize=32
iconSize=22

[statusnotifier]
type=statusnotifier
alignment=Right
"""

# The idle watcher alone; no battery or lid watcher, which would only report that there is
# neither. runCheckLevel says the first-run check is done: it would rewrite the file, and each
# change to it arms the idle timer again.
_POWER = """[General]
enableBatteryWatcher=false
enableLidWatcher=false
enableIdlenessWatcher=true
idlenessACAction={action}
idlenessACTime={time}
idlenessBatteryAction={action}
idlenessBatteryTime={time}
runCheckLevel=1
"""


class Lxqt:
    """The LXQt mixin of Desktop; uses the plumbing of Processes and Services. Needs self.lxqt
    (the session and its panel wanted) and self.lxqt_power (the power manager's idle time in
    seconds, under an hour, or None)."""

    # Qt programs load their plugins and themes as they start: slow on a busy machine.
    LXQT_TIMEOUT = 60.0

    def _lxqt_env(self):
        # What startlxqt gives LXQt's programs: its own Qt platform theme, which reads the
        # style and icon theme from LXQt's settings. Their settings come from the desktop's
        # own files alone, and lxqt-session autostarts nothing: the folders of system-wide
        # settings are one of the desktop's own, empty.
        no_system_settings = os.path.join(self.tmp, "lxqt-config-dirs")
        os.makedirs(no_system_settings, exist_ok=True)
        return dict(self.env, QT_QPA_PLATFORM="xcb", QT_QPA_PLATFORMTHEME="lxqt",
                    XDG_CURRENT_DESKTOP="LXQt", XDG_CONFIG_DIRS=no_system_settings)

    def _lxqt_settings(self, name, text):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "lxqt")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".conf"), "w") as f:
            f.write(text)

    # -- the session and its panel

    def _launch_lxqt(self):
        if self._running("lxqt-session"):
            return _nothing
        # As the session's user; it has to reach the desktop's folder to find the bus.
        os.chmod(self.tmp, 0o711)
        self._lxqt_settings("session", _SESSION)
        user = SESSION_USER
        session = self._start("lxqt-session", [
            "setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--",
            "lxqt-session"], env=self._lxqt_env())
        panel_up = self._launch_lxqt_panel()

        def wait():
            self._wait_name(session, "lxqt-session", self.session_bus, SESSION_NAME)
            panel_up()
        return wait

    def start_lxqt_panel(self):
        self._launch_lxqt_panel()()

    def _launch_lxqt_panel(self):
        if self._running("lxqt-panel"):
            return _nothing
        self._lxqt_settings("panel", _PANEL)
        proc = self._start("lxqt-panel", ["lxqt-panel"], env=self._lxqt_env())
        return lambda: self._wait(proc, "lxqt-panel", lambda: self._lxqt_host_up(proc.pid),
                                  timeout=self.LXQT_TIMEOUT)

    def _lxqt_host_up(self, pid):
        names = self.bus_names(self.session_bus)
        return WATCHER in names and f"org.kde.StatusNotifierHost-{pid}-1" in names

    def stop_lxqt_panel(self):
        self._stop("lxqt-panel")
        # The bus lets the watcher's name go once it sees the connection closed.
        self.wait_for(lambda: WATCHER not in self.bus_names(self.session_bus), 5.0)

    def restart_lxqt_panel(self):
        self.stop_lxqt_panel()
        self.start_lxqt_panel()

    # -- what the panel shows

    def lxqt_panel_window(self):
        """The panel's window, or None while it has none on screen."""
        wins = [w for w in self.client_list() if self.window_class(w) == (PANEL_CLASS,) * 2]
        wins = [(g["width"], w) for w in wins
                for g in [self.geometry(w)] if g and g["viewable"]]
        return max(wins)[1] if wins else None

    def find_in_lxqt(self, picture):
        """Where the panel shows picture: its {x, y, width, height} on screen, or None."""
        win = self.lxqt_panel_window()
        geo = win and self.geometry(win)
        if not geo:
            return None
        shot = self.screen_image().crop((geo["x"], geo["y"], geo["x"] + geo["width"],
                                         geo["y"] + geo["height"]))
        spot = find_picture(shot, picture)
        if not spot:
            return None
        return {"x": geo["x"] + spot[0], "y": geo["y"] + spot[1],
                "width": picture.size[0], "height": picture.size[1]}

    def wait_in_lxqt(self, picture, timeout=LXQT_TIMEOUT / 2):
        """find_in_lxqt, polled until the picture shows or timeout passes."""
        found = []
        self.wait_for(lambda: found.append(self.find_in_lxqt(picture)) or found[-1],
                      timeout, interval=0.2)
        return found[-1] if found else None

    def _lxqt_popups(self, kind):
        return [w for w, c in self.popups(kind) if c == (PANEL_CLASS,) * 2]

    def lxqt_menu(self):
        """The menu the panel has open for an item, or None."""
        menus = self._lxqt_popups("POPUP_MENU")
        return menus[0] if menus else None

    def lxqt_tooltip(self):
        """The picture of the tooltip the panel shows now, in RGB, or None."""
        tips = self._lxqt_popups("TOOLTIP")
        geo = tips and self.geometry(tips[0])
        if not geo:
            return None
        # A screen of few colours comes as a palette picture, one of many as RGB.
        return self.screen_image().convert("RGB").crop(
            (geo["x"], geo["y"], geo["x"] + geo["width"], geo["y"] + geo["height"]))

    def lxqt_tooltip_at(self, x, y):
        """The picture of the tooltip the panel shows with the pointer at (x, y), once it has
        settled; the pointer leaves the panel first, so that the tooltip is a new one."""
        self._lxqt_point(0, 0)
        if not self.wait_for(lambda: self.lxqt_tooltip() is None, 10):
            raise DesktopError("the panel's tooltip stayed")
        # It arrives as a hand moves it, in two steps: after a click on the item, Qt shows no
        # tooltip until the pointer has moved over it once more.
        self._lxqt_point(x - 1, y)
        self._lxqt_point(x, y)
        seen = [None]

        def settled():
            last, seen[0] = seen[0], self.lxqt_tooltip()
            return last is not None and seen[0] is not None and (
                last.size, last.tobytes()) == (seen[0].size, seen[0].tobytes())

        if not self.wait_for(settled, 10, 0.3):
            raise DesktopError("no tooltip showed")
        return seen[0]

    def _lxqt_point(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=self.env, check=True,
                       timeout=10)

    # -- lxqt-powermanagement

    def _launch_lxqt_power(self):
        if self._running("lxqt-power"):
            return _nothing
        secs = int(self.lxqt_power)
        if not 0 < secs < 3600:
            # It reads the minutes and seconds of the time it is given, and no hours.
            raise DesktopError(f"lxqt_power={self.lxqt_power}: a time under an hour, please")
        self._lxqt_settings("lxqt-powermanagement", _POWER.format(
            action=_SUSPEND, time=f"00:{secs // 60:02}:{secs % 60:02}"))

        def wait():
            # The waits before this one saw to logind and the stand-in for systemd, which it
            # suspends through.
            proc = self._start("lxqt-power", ["lxqt-powermanagement"], env=self._lxqt_env())
            self._wait_name(proc, "lxqt-power", self.session_bus, POWER_NAME,
                            timeout=self.LXQT_TIMEOUT)
            # It says so just before it arms its timer.
            self._wait(proc, "lxqt-power",
                       lambda: "Starting idlenesswatcher" in self._log_tail("lxqt-power", 50))
        return wait

    def lxqt_power_locks(self):
        """The logind locks lxqt-powermanagement holds: its own power keys'."""
        pid = self.service_pid("lxqt-power")
        return [i for i in self.logind_inhibitors() if i["pid"] == pid]

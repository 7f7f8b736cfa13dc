#!/usr/bin/python3
"""A private headless desktop for Lumivel's end-to-end tests.

One instance owns an Xvfb display, openbox, a session bus and a system bus, and
on request trayer, systemd-logind (with a stand-in for systemd), gnome-session (with
gsd-power), xfce4-power-manager, xfce4-panel and KDE Plasma's parts. None of it is shared with
the machine or with another instance, so tests can run in parallel.

As a module:
    with Desktop(tray=True, logind=True) as d:
        app = d.spawn([...])
        assert d.wait_for(lambda: d.logind_inhibitors())

As a wrapper (used by CTest; the command line is desktop_cli's):
    desktop.py [--no-tray] [--no-logind] [--gnome] [--xfce] [--panel] [--wayland NAME] -- CMD

With wayland="sway", "weston" or "gnome-shell" a headless compositor (and its Xwayland) takes
the place of Xvfb and openbox, and tray means its StatusNotifierItem host; see
desktop_wayland.

Desktop is put together from one mixin per concern, each in a file of its own:
desktop_processes (finding and stopping processes, starting named services),
desktop_x (questions to the X server), desktop_xsession (the tray host and the
X server's idle time), desktop_logind (systemd-logind and the stand-in
for systemd), desktop_services (the buses, gnome-session, xfce4-power-manager),
desktop_panel (xfce4-panel, the StatusNotifierItem host), desktop_plasma (Plasma's watcher,
tray and power manager), desktop_wine (Windows programs under Wine), desktop_wayland (a
Wayland session), desktop_compositor (its compositor's windows and input) and desktop_gnome
(GNOME's power manager in a GNOME session), desktop_lxqt (LXQt's session, panel and power
manager), desktop_mate (MATE's session, power manager and panel), desktop_cinnamon
(Cinnamon's session, csd-power and the shell's status applet). A further one goes in
Desktop's bases; a service it starts with the desktop gets a flag in self.want and a
_launch_NAME that starts it and returns what waits for it. Import everything from here.
"""

import os
import shutil
import signal
import sys
import tempfile
import time

from desktop_processes import (  # noqa: F401 (callers import these from here)
    Lines, MARKER_VAR, START_TIMEOUT, STOP_GRACE, DesktopCrash, DesktopError, Processes,
    _group_pids, _killpg, _nothing, _read_line, _terminate, marked_pids, pid_alive,
    proc_stat_fields)
from desktop_cinnamon import CINNAMON, Cinnamon  # noqa: F401
from desktop_gnome import DIM_AFTER, SESSION, SESSION_USER, GnomePower  # noqa: F401
from desktop_logind import IDLE_ACTION_SEC, IDLE_CHECK, LOGIND, Logind  # noqa: F401
from desktop_lxqt import Lxqt
from desktop_mate import IDLE_DELAY, Mate  # noqa: F401
from desktop_panel import PanelHost
from desktop_plasma import INHIBIT_DELAY, PLASMA_KINDS, Plasma  # noqa: F401
from desktop_services import DPMS_SHIM_SRC, GNOME_SESSION, Services  # noqa: F401
from desktop_compositor import CompositorQueries
from desktop_wayland import COMPOSITORS, Wayland  # noqa: F401
from desktop_wine import Wine
from desktop_x import XQueries
from desktop_xsession import XSession

# Outer-session variables that would point our children at the machine's own desktop.
_STRIP_ENV = (
    "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "SESSION_MANAGER",
    "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "NOTIFY_SOCKET",
    "LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", "INVOCATION_ID", "JOURNAL_STREAM",
    "XDG_SESSION_ID", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SESSION_DESKTOP",
    "XDG_CURRENT_DESKTOP", "XDG_SEAT", "XDG_VTNR", "XDG_ACTIVATION_TOKEN",
    "DESKTOP_SESSION", "GDMSESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_STARTUP_ID",
    "KDE_FULL_SESSION", "KDE_SESSION_VERSION", "KDE_SESSION_UID",
)


# ---------------------------------------------------------------- the desktop

class Desktop(GnomePower, Mate, Cinnamon, Wayland, CompositorQueries, XQueries, XSession,
              Logind, PanelHost, Plasma, Lxqt, Services, Wine, Processes):
    """A private desktop; use it as a context manager (see the module docstring)."""

    def __init__(self, tray=True, logind=True, gnome=False, xfce=False, panel=False,
                 screen="1280x800x24", keep_tmp=False, logind_idle=False, can_suspend=False,
                 xfce_sleep_after=None, wayland=None, systemd=False, gsd_power=None,
                 plasma=None, plasma_xembed=False, powerdevil=None, lxqt=False,
                 lxqt_power=None, mate_power=None, csd_power=None):
        # gsd-power suspends after this many seconds without input, in a GNOME session
        # (desktop_gnome) of the services it needs.
        self.gsd_power = gsd_power
        if gsd_power:
            wayland = wayland or "gnome-shell"
            systemd = logind = gnome = True
        if powerdevil:
            systemd = logind = True
        # LXQt's session and panel, and its power manager suspending after this many seconds
        # without input (desktop_lxqt).
        self.lxqt = lxqt or bool(lxqt_power)
        self.lxqt_power = lxqt_power
        if lxqt_power:
            systemd = logind = True
        # A MATE session (desktop_mate) whose power manager suspends S seconds after the
        # session goes idle.
        self.mate_power = mate_power
        if mate_power:
            systemd = logind = True
        # A Cinnamon session (desktop_cinnamon) whose csd-power suspends after S seconds
        # without input.
        self.csd_power = csd_power
        if csd_power:
            systemd = logind = True
        # The services to start with the desktop, in the order they start; each has a
        # _launch_NAME.
        self.want = {"systemd": systemd, "logind": logind, "polkit": bool(gsd_power),
                     "gnome": gnome, "xfce": xfce, "tray": tray, "panel": panel,
                     "gsd_power": bool(gsd_power), "plasma": bool(plasma),
                     "plasma_xembed": plasma_xembed, "powerdevil": bool(powerdevil),
                     "lxqt": self.lxqt, "lxqt_power": bool(lxqt_power),
                     "mate": bool(mate_power), "cinnamon": bool(csd_power)}
        # gnome-session's user; None for root.
        self.session_user = SESSION_USER if gsd_power else None
        # Which of Plasma's parts (desktop_plasma.PLASMA_KINDS), its XEmbed proxy, and its
        # power manager's idle time in seconds.
        self.plasma = plasma
        self.plasma_xembed = plasma_xembed
        self.powerdevil = powerdevil
        # logind suspends on idle (IdleAction=suspend), with a /sys/power of its own that
        # lets it try; see desktop_services.
        self.logind_idle = logind_idle
        # That /sys/power alone, for a desktop's power manager to suspend through logind.
        # systemd=True adds a stand-in for systemd, which logind hands the suspend to.
        self.can_suspend = can_suspend
        # xfce4-power-manager suspends after this many minutes without input.
        self.xfce_sleep_after = xfce_sleep_after
        self.screen = screen
        # None for Xvfb and openbox, else the compositor in their place.
        self.wayland = wayland
        self.keep_tmp = keep_tmp or bool(os.environ.get("LUMIVEL_DESKTOP_KEEP"))
        self.tmp = None
        self.display = None
        self.env = None
        self._procs = []          # (name, Popen) in start order
        self._spawned = []
        self._seen_pids = set()

    # -- lifecycle

    def __enter__(self):
        try:
            self._check_gsd_power()
            self._setup()
            # Start the services together and only then wait for each: they do not depend
            # on one another, and this saves most of their start-up time.
            waits = [getattr(self, "_launch_" + name)()
                     for name, wanted in self.want.items() if wanted]
            for wait in waits:
                wait()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Stop everything this instance started, newest first, and remove its files."""
        for proc in reversed(self._spawned):
            if proc.returncode is None or _group_pids(proc.pid):
                _terminate(proc)
        self._spawned.clear()
        while self._procs:
            name, proc = self._procs.pop()
            self._stop_proc(name, proc)
        if self.tmp:
            # Anything that slipped out of its process group still carries the marker.
            for _ in range(3):
                left = marked_pids(self.tmp)
                if not left:
                    break
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
            if not self.keep_tmp:
                shutil.rmtree(self.tmp, ignore_errors=True)

    def _setup(self):
        self.tmp = tempfile.mkdtemp(prefix="lumivel-desktop-")
        t = self.tmp
        home = os.path.join(t, "home")
        for d in ("run", "logs", "run-systemd", "dbus-services", "autostart",
                  "home/.config", "home/.cache", "home/.local/share", "home/.local/state"):
            os.makedirs(os.path.join(t, d), exist_ok=True)
        os.chmod(os.path.join(t, "run"), 0o700)

        self.session_bus = f"unix:path={t}/session-bus"
        self.system_bus = f"unix:path={t}/system-bus"
        with open(os.path.join(t, "system-bus.conf"), "w") as f:
            f.write(self._bus_config("system", f"{t}/system-bus"))
        with open(os.path.join(t, "session-bus.conf"), "w") as f:
            f.write(self._bus_config("session", f"{t}/session-bus"))

        env = {k: v for k, v in os.environ.items() if k not in _STRIP_ENV}
        env.update({
            MARKER_VAR: t,
            "DBUS_SESSION_BUS_ADDRESS": self.session_bus,
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus,
            "XDG_RUNTIME_DIR": os.path.join(t, "run"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
        })
        self.env = env

        # The buses and the X server do not depend on each other: start all three, then wait.
        # A compositor needs the session bus, so it comes after.
        sysbus, sys_r = self._start_with_fd(
            "system-bus", ["dbus-daemon", f"--config-file={t}/system-bus.conf", "--nofork",
                           "--nopidfile", "--print-address={fd}"])
        sesbus, ses_r = self._start_with_fd(
            "session-bus", ["dbus-daemon", f"--config-file={t}/session-bus.conf", "--nofork",
                            "--nopidfile", "--print-address={fd}"])
        started = [("system-bus", sysbus, sys_r), ("session-bus", sesbus, ses_r)]
        if not self.wayland:
            # Xvfb gets TERM when orphaned, so it removes its socket from the shared /tmp.
            xvfb, x_r = self._start_with_fd(
                "xvfb", ["Xvfb", "-displayfd", "{fd}", "-screen", "0", self.screen,
                         "-nolisten", "tcp", "-noreset"], deathsig="TERM")
            started.append(("xvfb", xvfb, x_r))
        try:
            for name, proc, fd in started:
                line = _read_line(fd, proc, START_TIMEOUT)
                if not line:
                    self._fail(name, "did not come up")
                if name == "xvfb":
                    self.display = ":" + line
        finally:
            for _, _, fd in started:
                os.close(fd)
        if self.wayland:
            self._start_wayland()
            return
        env["DISPLAY"] = self.display

        ob = self._start("openbox", ["openbox", "--sm-disable"])
        self._wait(ob, "openbox", self.wm_running)

    def spawn(self, argv, env=None, **kw):
        """Run argv on this desktop (env defaults to self.env) in its own process group.

        It is stopped at exit if still running."""
        proc = self._popen(argv, self.env if env is None else env, **kw)
        self._spawned.append(proc)
        return proc

    # -- helpers

    @staticmethod
    def wait_for(pred, timeout=5.0, interval=0.02):
        """Poll pred until it is true; False after timeout. A query that fails counts as false."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if pred():
                    return True
            except DesktopError:
                pass
            if time.monotonic() >= deadline:
                return False
            time.sleep(interval)

    def pids(self):
        """Every process of this instance that is alive now, wherever it ended up."""
        live = {p for p in self._seen_pids if pid_alive(p)}
        if self.tmp:
            live |= set(marked_pids(self.tmp))
        return sorted(live)


# ---------------------------------------------------------------- command line

if __name__ == "__main__":
    from desktop_cli import main
    sys.exit(main())

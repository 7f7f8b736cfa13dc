"""GNOME's own automatic suspend on the private desktop: gsd-power, in a GNOME session made of
gnome-shell --headless (whose IdleMonitor it reads idle time from), gnome-session (whose
inhibitors it obeys) and logind with the stand-in for systemd (which it suspends through).

    with Desktop(gsd_power=5) as d:     # gsd-power suspends after 5 s without input
        started = d.touch()             # a key press, as far as idle time goes
        d.wait_for(lambda: d.suspend_jobs())
        d.gsd_modes()                   # the idle modes it went through: "dim", "sleep", ...

gnome-session runs as the session's user, SESSION_USER, not as root: its logind lock then has
that user's uid, as it would in a real session, and logind lets that user's own suspend past
it (user_suspend(SESSION_USER)). Every GNOME program reads its settings from a key file in
the desktop's own XDG_CONFIG_HOME (GSETTINGS_BACKEND=keyfile), never from the machine's dconf.
Nothing else times out: no screen blank (idle-delay 0), no lock."""

import collections
import os
import re
import time

from desktop_processes import DesktopError, _nothing

GSD_POWER = "/usr/libexec/gsd-power"
# The user every Debian system has, as sway runs.
SESSION_USER = 65534

IDLE_MONITOR = ("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                "org.gnome.Mutter.IdleMonitor")
# Every process of the session: the two buses, the shell with its Xwayland, the stand-ins for
# systemd and polkit, logind, gnome-session and gsd-power. No accessibility bus, no input
# method's bus, no notification server, no keyring, nothing started on demand.
SESSION = collections.Counter({
    "dbus-daemon": 2, "gnome-shell": 1, "Xwayland": 1, "stand_in_systemd.py": 1,
    "stand_in_polkit.py": 1, "systemd-logind": 1, "gnome-session-binary": 1, "gsd-power": 1})
# With idle-delay 0 gsd-power dims after this many seconds without input, if idle-dim is on.
DIM_AFTER = 60

_SETTINGS = """
[org/gnome/settings-daemon/plugins/power]
sleep-inactive-ac-timeout={sleep}
sleep-inactive-ac-type='suspend'
sleep-inactive-battery-timeout={sleep}
sleep-inactive-battery-type='suspend'
idle-dim=true

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false
"""

_MODE = re.compile(r"Doing a state transition: (\w+)")


class GnomePower:
    """The gsd-power mixin of Desktop; needs the gnome-shell session of desktop_wayland, and
    gnome-session, logind, polkit and systemd from desktop_services and desktop_logind, all
    of which Desktop(gsd_power=S) asks for."""

    def _gsd_settings(self):
        """What gsd-power needs in the session's key file, written before gnome-shell starts
        (it writes the file itself and would drop what came after)."""
        if not self.gsd_power:
            return ""
        return _SETTINGS.format(sleep=int(self.gsd_power))

    def _launch_gsd_power(self):
        if self._running("gsd-power"):
            return _nothing

        def wait():
            # It arms nothing unless gnome-session is there when it starts; the waits before
            # this one saw to that, and to logind and systemd.
            env = dict(self.env, G_MESSAGES_DEBUG="power-plugin")
            proc = self._start("gsd-power", [GSD_POWER], env=env)
            self._wait_name(proc, "gsd-power", self.session_bus,
                            "org.gnome.SettingsDaemon.Power")
            self._wait(proc, "gsd-power",
                       lambda: "setting up sleep callback" in self._log_tail("gsd-power", 200))
        return wait

    def stop_gsd_power(self):
        self._stop("gsd-power")

    def touch(self):
        """Idle time starts again from zero, as after a key press; returns the time (on
        time.monotonic()'s clock) just before."""
        before = time.monotonic()
        self.busctl(self.session_bus, *IDLE_MONITOR, "ResetIdletime")
        return before

    def gsd_modes(self):
        """The idle modes gsd-power went into so far, in order: "dim", "blank", "sleep" and
        "normal" again."""
        try:
            with open(os.path.join(self.tmp, "logs", "gsd-power.log"), errors="replace") as f:
                return _MODE.findall(f.read())
        except OSError:
            return []

    def _check_gsd_power(self):
        if self.gsd_power and self.wayland != "gnome-shell":
            raise DesktopError("gsd-power needs gnome-shell's idle monitor: "
                               "use wayland='gnome-shell'")

"""Cinnamon 5.6 on the private desktop, on X11 under Xvfb: cinnamon-session, whose inhibitors
count; csd-power, Cinnamon's power manager, which the session starts; and the cinnamon shell in
openbox's place (muffin is its window manager), its panel along the bottom holding the xapp
status applet alone, the StatusNotifierItem host.

    with Desktop(tray=False, csd_power=5) as d:
        touched = d.touch_x()           # input to the X server
        d.wait_for(lambda: d.suspend_jobs(), d.csd_due(0) + slack)

csd-power reads X's idle time (its IDLETIME counter) and obeys only cinnamon-session's
inhibitors of suspend (IsInhibited(4)), never logind's locks. It suspends through logind's
Suspend(true), and asks logind at all only where /run/systemd/seats is there: logind and the
stand-in for systemd come along, and the session sees logind's own /run/systemd. It arms its
sleep timer as it starts and again whenever an inhibitor comes or goes: at S seconds of idle
time, or at the first S·2^k that is 2 s past the idle time it finds then (csd_due), and a
spell without input keeps the timer it last armed. It asks once for each spell.

cinnamon-session runs as the session's user, SESSION_USER, as gnome-session does in
desktop_gnome, and starts csd-power, as that user too, from Debian's own autostart entry, its
one required component. Both read a key file of their own: one that root writes (the shell
does, and so does remove_status_applet) is root's alone, and would read as the defaults, no
timeout at all. The shell runs as root, with software GL on Xvfb's GLX.

The status applet starts xapp-sn-watcher, which owns org.kde.StatusNotifierWatcher and hands
each item to the applet as an XApp status icon; the applet draws it, and the watcher draws the
item's menu. The watcher is no part of the shell's: killed, the shell leaves it running, and it
quits 30 s after the last applet goes. When the applet goes it says so by
IsStatusNotifierHostRegistered's PropertiesChanged alone."""

import collections
import os
import re
import shlex
import signal
import subprocess
import time

from desktop_gnome import SESSION_USER
from desktop_panel import find_picture
from desktop_processes import DesktopError, _nothing

CINNAMON_SESSION = "/usr/bin/cinnamon-session"
# Debian's autostart entry for csd-power, which the session starts as a required component.
POWER_COMPONENT = "cinnamon-settings-daemon-power"
CSD_POWER = "org.cinnamon.SettingsDaemon.Power"
STATUS_APPLET = "panel1:right:0:xapp-status@cinnamon.org:0"
# Where xapp-sn-watcher puts what it hands the applet.
XAPP_ICONS = "org.x.StatusIcon.xapp_sn_watcher"
# The panel along the bottom, and the size the applet draws its icons at there.
PANEL_HEIGHT = 40
ICON_PIXELS = 24
# How long xapp-sn-watcher stays once the last applet is gone.
WATCHER_LINGERS = 30
# Every process of the session: the two buses, Xvfb, the stand-ins for systemd and polkit,
# logind, cinnamon-session, csd-power, the shell and its watcher. No accessibility bus, no
# screensaver, no settings daemon but csd-power, nothing started on demand.
CINNAMON = collections.Counter({
    "dbus-daemon": 2, "Xvfb": 1, "stand_in_systemd.py": 1, "stand_in_polkit.py": 1,
    "systemd-logind": 1, "cinnamon-session": 1, "csd-power": 1, "cinnamon": 1,
    "xapp-sn-watcher": 1})

# The session user's key file: csd-power suspends after {sleep} s and does nothing else, no
# dimming, blanking or lock (which would run cinnamon-screensaver-command).
_SESSION_SETTINGS = """
[org/cinnamon/settings-daemon/plugins/power]
sleep-inactive-ac-timeout={sleep}
sleep-inactive-ac-type='suspend'
sleep-inactive-battery-timeout={sleep}
sleep-inactive-battery-type='suspend'
sleep-display-ac=0
sleep-display-battery=0
idle-dim-time=0
lock-on-suspend=false

[org/cinnamon/desktop/session]
idle-delay=uint32 0

[org/cinnamon/desktop/screensaver]
lock-enabled=false

[org/cinnamon/cinnamon-session]
auto-save-session=false
"""

# Root's, which the shell reads: a panel with the status applet alone, and no animations to
# wait out.
_SHELL_SETTINGS = f"""
[org/cinnamon]
panels-enabled=['1:0:bottom']
panels-height=['1:{PANEL_HEIGHT}']
enabled-applets=['{STATUS_APPLET}']
startup-animation=false
desktop-effects=false

[org/cinnamon/desktop/screensaver]
lock-enabled=false
"""

_MODE = re.compile(r"\(csd-power:\d+\): DEBUG: [\d:.]+: Doing a state transition: (\w+)")


def _write_settings(config, text):
    folder = os.path.join(config, "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "a") as f:
        f.write(text)


class Cinnamon:
    """The Cinnamon mixin of Desktop; uses the plumbing of Processes, the bus queries of
    Services, and logind, polkit and systemd from Logind. Needs self.csd_power (csd-power's
    timeout in seconds, or None)."""

    # -- the session and csd-power

    def _launch_cinnamon(self):
        if self.want["tray"]:
            raise DesktopError("the shell's applet is the tray here: use tray=False")
        if self._running("cinnamon-session"):
            return _nothing
        self.env.update(GSETTINGS_BACKEND="keyfile", XDG_CURRENT_DESKTOP="X-Cinnamon")
        _write_settings(self.env["XDG_CONFIG_HOME"], _SHELL_SETTINGS)
        polkit_up = self._launch_polkit()
        shell = self._start_shell()

        def wait():
            self._wait_shell(shell)
            # The session user's suspend is polkit's to allow; logind and the stand-in for
            # systemd are up already, the waits before this one saw to that.
            polkit_up()
            # csd-power arms its timer by the idle time it finds as it starts: input now, and
            # the shell's start, a few seconds on a busy machine, is no part of that time.
            self.touch_x()
            session = self._start_cinnamon_session()
            self._wait_name(session, "cinnamon-session", self.session_bus,
                            "org.gnome.SessionManager")
            self._wait_name(session, "cinnamon-session", self.session_bus, CSD_POWER)
            armed = f"setting up sleep callback {int(self.csd_power)}s"
            self._wait(session, "cinnamon-session", lambda: armed in self.csd_power_log())
        return wait

    def _start_cinnamon_session(self):
        t = self.tmp
        user = SESSION_USER
        # Its own key file and session file, where it may also keep its saved session: it
        # finds its required components only where it can make that folder.
        config = os.path.join(t, "session-config")
        sessions = os.path.join(config, "cinnamon-session", "sessions")
        os.makedirs(sessions, exist_ok=True)
        with open(os.path.join(sessions, "lumivel-test.session"), "w") as f:
            f.write("[Cinnamon Session]\nName=Lumivel test\n"
                    f"RequiredComponents={POWER_COMPONENT};\nDesktopName=X-Cinnamon\n")
        _write_settings(config, _SESSION_SETTINGS.format(sleep=int(self.csd_power)))
        auth = os.path.join(t, "ice-auth")
        os.makedirs(auth, exist_ok=True)
        for folder, _, files in os.walk(config):
            for path in [folder] + [os.path.join(folder, name) for name in files]:
                os.chown(path, user, user)
        os.chown(auth, user, user)
        os.chmod(t, 0o711)
        # Its XSMP socket goes in a /tmp/.ICE-unix of our own, as gnome-session's does; the
        # mount point is the folder every X session makes.
        ice = os.path.join(t, "ice-unix")
        os.makedirs(ice, exist_ok=True)
        os.chmod(ice, 0o1777)
        try:
            os.mkdir("/tmp/.ICE-unix", 0o1777)
            os.chmod("/tmp/.ICE-unix", 0o1777)
        except FileExistsError:
            pass
        # csd-power logs its idle modes at debug level, without a domain of its own.
        env = dict(self.env, XDG_CONFIG_HOME=config, G_MESSAGES_DEBUG="all",
                   ICEAUTHORITY=os.path.join(auth, "ICEauthority"))
        # An empty autostart folder, or it starts everything in /etc/xdg/autostart.
        argv = [CINNAMON_SESSION, "--session=lumivel-test", "-a", os.path.join(t, "autostart")]
        script = (f"mount --bind {shlex.quote(os.path.join(t, 'run-systemd'))} /run/systemd && "
                  f"mount --bind {shlex.quote(ice)} /tmp/.ICE-unix && "
                  f"exec setpriv --reuid={user} --regid={user} --clear-groups -- "
                  f"{shlex.join(argv)}")
        return self._start("cinnamon-session", ["unshare", "--mount", "--propagation",
                                                "private", "sh", "-c", script], env=env)

    def csd_power_log(self):
        """What the session and csd-power, its child, have logged."""
        try:
            with open(os.path.join(self.tmp, "logs", "cinnamon-session.log"),
                      errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def csd_modes(self):
        """The idle modes csd-power went into so far, in order: "sleep", "normal" again."""
        return _MODE.findall(self.csd_power_log())

    def csd_due(self, idle):
        """When, in seconds of idle time, csd-power suspends if it arms its timer at `idle`
        seconds of it: its timeout, doubled until it is 2 s past `idle`."""
        due = int(self.csd_power)
        while due < idle + 2:
            due *= 2
        return due

    # -- the shell

    def _start_shell(self):
        # openbox would keep the shell from being the window manager.
        self._stop("openbox")
        env = dict(self.env, LIBGL_ALWAYS_SOFTWARE="1")
        # xapp-sn-watcher, the shell's child, hands the applet each item's picture as a file
        # in /dev/shm: a folder of our own there, so that nothing is left in the machine's.
        shm = os.path.join(self.tmp, "shm")
        os.makedirs(shm, exist_ok=True)
        os.chmod(shm, 0o1777)
        script = f"mount --bind {shlex.quote(shm)} /dev/shm && exec cinnamon"
        return self._start("cinnamon", ["unshare", "--mount", "--propagation", "private",
                                        "sh", "-c", script], env=env)

    def _wait_shell(self, shell):
        self._wait(shell, "cinnamon", self.wm_running)
        # Its applets load once the window manager is up: the watcher with them, a few
        # seconds on a busy machine.
        self._wait(shell, "cinnamon", self._status_host_up, timeout=self.SHELL_TIMEOUT)

    SHELL_TIMEOUT = 60.0

    def _status_host_up(self):
        return bool((self.sni_watcher() or {}).get("host_registered"))

    def kill_cinnamon_shell(self):
        """The shell dies of SIGKILL, as in a crash; its watcher stays. With it goes the window
        manager."""
        shell = self._running("cinnamon")
        if not shell:
            raise DesktopError("no cinnamon shell runs")
        os.kill(shell.pid, signal.SIGKILL)
        shell.wait()
        self.wait_for(lambda: not self.wm_running(), 5.0)

    def start_cinnamon_shell(self):
        """The shell once more (the session and csd-power stay), with its applet."""
        self._wait_shell(self._start_shell())

    def remove_status_applet(self):
        """The status applet taken off the panel, as a person does in the panel's settings."""
        self._set_applets([])

    def add_status_applet(self):
        self._set_applets([STATUS_APPLET])
        self._wait(self._running("cinnamon"), "cinnamon", self._status_host_up,
                   timeout=self.SHELL_TIMEOUT)

    def _set_applets(self, applets):
        subprocess.run(["gsettings", "set", "org.cinnamon", "enabled-applets", repr(applets)],
                       env=self.env, check=True, timeout=20)

    def wait_watcher_gone(self, since):
        """Waits for xapp-sn-watcher to quit, which it does WATCHER_LINGERS s after the last
        applet went at `since` (time.monotonic()); whether it did in time."""
        left = since + WATCHER_LINGERS + self.SHELL_TIMEOUT - time.monotonic()
        return self.wait_for(lambda: self.sni_watcher() is None, max(left, 0), interval=0.2)

    # -- what the applet shows

    def find_in_cinnamon_panel(self, picture):
        """Where the panel shows picture: its {x, y, width, height} on screen, or None."""
        shot = self.screen_image()
        width, height = shot.size
        # The applet sits at the panel's right end.
        left = width // 2
        spot = find_picture(shot.crop((left, height - PANEL_HEIGHT, width, height)), picture)
        if not spot:
            return None
        return {"x": left + spot[0], "y": height - PANEL_HEIGHT + spot[1],
                "width": picture.size[0], "height": picture.size[1]}

    def wait_in_cinnamon_panel(self, picture, timeout=20.0):
        found = []
        self.wait_for(lambda: found.append(self.find_in_cinnamon_panel(picture)) or found[-1],
                      timeout, interval=0.25)
        return found[-1] if found else None

    def status_icons(self):
        """What xapp-sn-watcher hands the applet for each item, an XApp status icon's
        properties (TooltipText, IconName, the picture's file, Visible, ...) by its Name: the
        item's Title in lower case. The watcher gives up that bus name along with its last
        icon."""
        if XAPP_ICONS not in self.bus_names(self.session_bus):
            return {}
        objects = self.busctl(self.session_bus, XAPP_ICONS, "/org/x/StatusIcon",
                              "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")[0]
        icons = [interfaces["org.x.StatusIcon"] for interfaces in objects.values()
                 if "org.x.StatusIcon" in interfaces]
        return {icon["Name"]["data"]: {key: v["data"] for key, v in icon.items()}
                for icon in icons}

    def watcher_menu(self):
        """The menu xapp-sn-watcher has open for an item, or None."""
        menus = [w for w, c in self.popups("POPUP_MENU") if c and c[0] == "xapp-sn-watcher"]
        return menus[0] if menus else None

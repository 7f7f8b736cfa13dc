"""MATE 1.26 on the private desktop, on X11 under Xvfb and openbox: mate-session, whose
inhibitors count; mate-power-manager, which suspends once the session has been idle long
enough; and mate-panel with its notification area (desktop_mate_panel).

    with Desktop(tray=False, mate_power=10) as d:
        touched = d.touch_x()           # input to the X server
        d.wait_for(lambda: d.suspend_jobs(), IDLE_DELAY + 10 + slack)

mate-power-manager starts its timeout (sleep-computer-ac, S seconds) only once mate-session
calls the session idle, which it does idle-delay minutes after the last X input, one at the
least: a suspend comes IDLE_DELAY + S seconds after the last input, and only one for each
spell without input. It obeys mate-session's inhibitors of suspend alone (IsInhibited(4)),
never logind's locks, and suspends through logind's Suspend(false), so logind and the stand-in
for systemd come along. It dies without UPower, which runs here on the private system bus.
Both MATE services see this logind's /run/systemd: they ask logind only where
/run/systemd/seats is there, and ConsoleKit otherwise.

mate-session runs as the session's user, SESSION_USER, as gnome-session does in desktop_gnome,
and takes no logind lock. Every MATE program reads its settings from a key file in a folder
of the desktop's own (GSETTINGS_BACKEND=keyfile), never from the machine's dconf; a group there
is named by the schema's path (org.mate.session lives at /org/mate/desktop/session/), and one
named after the schema is silently ignored."""

import os
import re
import shlex

from desktop_gnome import SESSION_USER
from desktop_mate_panel import PANEL_SETTINGS, MatePanel
from desktop_processes import DesktopError, _nothing

MATE_SESSION = "/usr/bin/mate-session"
MATE_POWER = "/usr/bin/mate-power-manager"
POWER_NAME = "org.mate.PowerManager"
UPOWERD = "/usr/libexec/upowerd"
UPOWER = "org.freedesktop.UPower"
PRESENCE = ("org.gnome.SessionManager", "/org/gnome/SessionManager/Presence",
            "org.gnome.SessionManager.Presence")
# mate-session's shortest idle-delay, a minute: the session is idle this long after the last
# input, and only then does mate-power-manager's own timeout start.
IDLE_DELAY = 60
# The Presence's status while the session is idle.
_STATUS_IDLE = 3

# The session's: idle after a minute, no keyring started, no session saved.
_SESSION_SETTINGS = """
[org/mate/desktop/session]
idle-delay=1
gnome-compat-startup=@as []
auto-save-session=false
"""

# The power manager's: suspend after S seconds, on AC and on battery; no dimming, blanking,
# locking, sound or icon of its own; and no CPU check, which a busy machine would fail.
_POWER_SETTINGS = """
[org/mate/power-manager]
backlight-enable=false
kbd-backlight-battery-reduce=false
kbd-brightness-dim-by-on-idle=0
sleep-computer-ac={sleep}
sleep-computer-battery={sleep}
action-sleep-type-ac='suspend'
action-sleep-type-battery='suspend'
sleep-display-ac=0
sleep-display-battery=0
idle-dim-ac=false
idle-dim-battery=false
check-type-cpu=false
icon-policy='never'
lock-suspend=false
lock-use-screensaver=false
lock-blank-screen=false
enable-sound=false
notify-sleep-failed=false
network-sleep=false
"""

_MODE = re.compile(r"Doing a state transition: (\w+)")

# The machine's batteries, lid, backlights and keyboard lights, hidden from upowerd and
# mate-power-manager: they would dim or light them, and go by the machine's battery and lid.
# A machine that has none of a kind has no folder for it.
_HARDWARE = ("/sys/class/power_supply", "/sys/class/input", "/sys/class/backlight",
             "/sys/class/leds")


def _hide_hardware():
    """Shell that mounts an empty folder over each of _HARDWARE that the machine has."""
    return "".join(f"{{ [ ! -d {p} ] || mount -t tmpfs -o ro none {p}; }} && "
                   for p in _HARDWARE)


def _write_settings(config, text):
    folder = os.path.join(config, "glib-2.0", "settings")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "keyfile"), "a") as f:
        f.write(text)


class Mate(MatePanel):
    """The MATE mixin of Desktop; uses the plumbing of Processes and the bus queries of
    Services. Needs self.mate_power (mate-power-manager's timeout in seconds, or None)."""

    def _launch_mate(self):
        if self.want["tray"]:
            raise DesktopError("MATE's notification area is the XEmbed tray: use tray=False")
        if self._running("mate-session"):
            return _nothing
        session_config = self._mate_settings()
        upower = self._start_upower()
        session = self._start_mate_session(session_config)
        area = self._start_notification_area()

        def wait():
            # It takes the session manager's owner as it starts, and logind's /run/systemd:
            # the waits before this one saw to logind and the stand-in for systemd.
            self._wait_name(session, "mate-session", self.session_bus,
                            "org.gnome.SessionManager")
            self._wait_name(upower, "upower", self.system_bus, UPOWER)
            power = self._start("mate-power", self._in_session_mounts(MATE_POWER),
                                env=dict(self.env, G_MESSAGES_DEBUG="all"))
            self._wait_panel(area)
            self._wait_name(power, "mate-power", self.session_bus, POWER_NAME)
            # Its timeout set, it counts from the next spell without input.
            armed = f"Setting sleep idle timeout: {int(self.mate_power)}s"
            self._wait(power, "mate-power", lambda: armed in self.mate_power_log())
        return wait

    def _mate_settings(self):
        """Writes the key files; returns the session user's folder for them."""
        self.env["GSETTINGS_BACKEND"] = "keyfile"
        _write_settings(self.env["XDG_CONFIG_HOME"],
                        _POWER_SETTINGS.format(sleep=int(self.mate_power)) + PANEL_SETTINGS)
        # The session's user has a key file of its own. mate-session stamps the session's
        # start there and gives up when it cannot; and one that root writes becomes root's
        # alone (0600), after which mate-session, reading it again, would see nothing but
        # the defaults (an idle-delay of 5 minutes).
        config = os.path.join(self.tmp, "session-config")
        _write_settings(config, _SESSION_SETTINGS)
        for folder, _, files in os.walk(config):
            for path in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(path, SESSION_USER, SESSION_USER)
        return config

    def _in_session_mounts(self, *argv, run_as=""):
        """argv in a mount namespace of its own that sees logind's /run/systemd, the
        session's own /tmp/.ICE-unix, and none of the machine's _HARDWARE."""
        run = shlex.quote(os.path.join(self.tmp, "run-systemd"))
        ice = shlex.quote(os.path.join(self.tmp, "ice-unix"))
        script = (f"mount --bind {run} /run/systemd && mount --bind {ice} /tmp/.ICE-unix && "
                  f"{_hide_hardware()}exec {run_as}{shlex.join(argv)}")
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script]

    def _start_upower(self):
        # Its history goes in a folder of the desktop's own, not the machine's.
        history = os.path.join(self.tmp, "upower")
        os.makedirs(history, exist_ok=True)
        script = (f"mount --bind {shlex.quote(history)} /var/lib/upower && "
                  f"{_hide_hardware()}exec {UPOWERD} --verbose")
        return self._start("upower", ["unshare", "--mount", "--propagation", "private",
                                      "sh", "-c", script])

    def _start_mate_session(self, config):
        # Its XSMP socket goes in a /tmp/.ICE-unix of our own, as gnome-session's does; the
        # mount point is the folder every X session makes.
        ice = os.path.join(self.tmp, "ice-unix")
        os.makedirs(ice, exist_ok=True)
        os.chmod(ice, 0o1777)
        try:
            os.mkdir("/tmp/.ICE-unix", 0o1777)
            os.chmod("/tmp/.ICE-unix", 0o1777)
        except FileExistsError:
            pass
        user = SESSION_USER
        os.chmod(self.tmp, 0o711)
        auth = os.path.join(self.tmp, "ice-auth")
        os.makedirs(auth, exist_ok=True)
        os.chown(auth, user, user)
        env = dict(self.env, ICEAUTHORITY=os.path.join(auth, "ICEauthority"),
                   XDG_CONFIG_HOME=config)
        # An empty autostart folder, or it starts everything in /etc/xdg/autostart and its
        # required components (marco, caja, the panel) besides. Its debug log tells when the
        # session goes idle and which inhibitors come and go.
        argv = self._in_session_mounts(
            MATE_SESSION, "--debug", "--disable-acceleration-check",
            "-a", os.path.join(self.tmp, "autostart"),
            run_as=f"setpriv --reuid={user} --regid={user} --clear-groups -- ")
        return self._start("mate-session", argv, env=env)

    # -- what the session says

    def mate_session_idle(self):
        """Whether mate-session calls the session idle now."""
        reply = self.busctl(self.session_bus, PRESENCE[0], PRESENCE[1],
                            "org.freedesktop.DBus.Properties", "Get", "ss", PRESENCE[2],
                            "status")
        return reply[0]["data"] == _STATUS_IDLE

    def mate_power_log(self):
        """Everything mate-power-manager has logged."""
        try:
            with open(os.path.join(self.tmp, "logs", "mate-power.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def mate_modes(self):
        """The idle modes mate-power-manager went into so far, in order: "dim" (X idle for a
        moment, nothing dimmed here), "sleep", "normal" again."""
        return _MODE.findall(self.mate_power_log())

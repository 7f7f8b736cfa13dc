"""A Wayland session in place of Xvfb and openbox: sway, weston or gnome-shell, headless, with
Xwayland beside it and the compositor's StatusNotifierItem host.

What a test gets, on a Desktop(wayland=NAME):
    d.env                  WAYLAND_DISPLAY (a socket in the private XDG_RUNTIME_DIR), DISPLAY
                           (and XAUTHORITY on gnome-shell) for Xwayland, no GDK_BACKEND: a GTK
                           client picks for itself (Lumivel: Xwayland first), and a test sets
                           GDK_BACKEND=wayland or x11 to choose.
    d.display              Xwayland's display, ":N".
    d.sni_watcher()        what org.kde.StatusNotifierWatcher says, None without one.
    d.start_tray(), d.stop_tray()
                           the compositor's SNI host: waybar on sway (it is the watcher too),
                           the appindicator extension on gnome-shell; weston has none.
and from desktop_compositor:
    d.compositor_windows() the compositor's own list of windows.
    d.screenshot(path)     a PNG of the whole output (sway, gnome-shell).
    d.key(*keys), d.click(x, y)
                           input from outside, where the compositor takes it.
    d.shell_eval(js)       gnome-shell only: JavaScript run inside the shell (minimise or
                           activate a window, ...), its result as the shell gives it.

sway runs as nobody (it will not run as root); its clients may be root, and Xwayland lets root
in. gnome-shell starts with the overview hidden, as a session does once it is logged in.
"""

import json
import os
import re
import signal
import subprocess
import sys

from desktop_processes import STOP_GRACE, DesktopCrash, DesktopError, _nothing

COMPOSITORS = ("sway", "weston", "gnome-shell")

# sway will not run as root; the one user every Debian system has.
SWAY_USER = 65534
_SOCKET = "wayland-lumivel"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
# The shell keeps its window list and Eval to itself unless unsafe mode is on, and 43 has no
# switch for it: an extension of ours turns it on.
HARNESS_EXTENSION = "lumivel-harness@lumivel"
# Its virtual keyboard and pointer come before any client, whose seat then has both from the
# start (desktop_compositor's key and click).
_HARNESS_EXTENSION_JS = """const Clutter = imports.gi.Clutter;
function init() {}
function enable() {
    global.context.unsafe_mode = true;
    const seat = Clutter.get_default_backend().get_default_seat();
    global.lumivelHarness = {
        keyboard: seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE),
        pointer: seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE),
    };
}
function disable() { global.context.unsafe_mode = false; }
"""
_WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": 30, "modules-left": [],
                  "modules-center": [], "modules-right": ["tray"], "tray": {"spacing": 4}}

class Wayland:
    """The Wayland mixin of Desktop; uses the plumbing of desktop_processes.Processes and the
    bus queries of desktop_services.Services. Needs self.wayland (a name in COMPOSITORS)."""

    # -- start-up

    def _start_wayland(self):
        """Starts the compositor; sets self.display and the clients' environment."""
        if self.wayland not in COMPOSITORS:
            raise DesktopError(f"no such compositor: {self.wayland!r} (one of {COMPOSITORS})")
        if self.wayland == "weston" and self.want["tray"]:
            raise DesktopError("weston has no StatusNotifierItem host: use tray=False")
        env = self.env
        for name in ("DISPLAY", "GDK_BACKEND"):
            env.pop(name, None)
        env["WAYLAND_DISPLAY"] = _SOCKET
        getattr(self, "_start_" + self.wayland.replace("-", "_"))()
        env["DISPLAY"] = self.display

    def _compositor_env(self, **extra):
        # Its own socket is not one to connect to as a client.
        env = dict(self.env, **extra)
        del env["WAYLAND_DISPLAY"]
        return env

    def _start_sway(self):
        t = self.tmp
        run = self.env["XDG_RUNTIME_DIR"]
        # sway's user must reach its runtime dir and config in our folder, and own the dir.
        os.chmod(t, 0o711)
        os.chown(run, SWAY_USER, SWAY_USER)
        facts = os.path.join(run, "sway-env")
        # sway hands its children WAYLAND_DISPLAY, SWAYSOCK and DISPLAY; the first exec writes
        # them out. Xwayland lets in only its own user until told otherwise, and asking starts
        # it now rather than at the first X client.
        with open(os.path.join(t, "sway.conf"), "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800\n"
                    "xwayland enable\n"
                    "exec sh -c 'xhost +si:localuser:root >/dev/null && "
                    f"echo \"$WAYLAND_DISPLAY $SWAYSOCK $DISPLAY\" >{facts}.part && "
                    f"mv {facts}.part {facts}'\n")
        env = self._compositor_env(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                                   WLR_RENDERER="pixman")
        proc = self._start("sway", [
            "setpriv", f"--reuid={SWAY_USER}", f"--regid={SWAY_USER}", "--clear-groups",
            "--pdeathsig", "TERM", "--", "sway", "-c", os.path.join(t, "sway.conf")],
            env=env, deathsig="TERM")
        self._wait(proc, "sway", lambda: os.path.exists(facts))
        with open(facts) as f:
            socket, swaysock, self.display = f.read().split()
        self.env.update(WAYLAND_DISPLAY=socket, SWAYSOCK=swaysock)

    def _start_weston(self):
        # --debug lets any client read the scene graph.
        proc = self._start("weston", [
            "weston", "--backend=headless-backend.so", f"--socket={_SOCKET}", "--xwayland",
            "--width=1280", "--height=800", "--idle-time=0", "--no-config", "--debug"],
            env=self._compositor_env(), deathsig="TERM")

        def xwayland_display():
            # Xwayland itself starts at the first X client.
            found = re.search(r"xserver listening on display (:\d+)",
                              self._log_tail("weston", 500))
            return found and found.group(1)

        self._wait(proc, "weston", lambda: self._socket_up() and xwayland_display())
        self.display = xwayland_display()

    def _start_gnome_shell(self):
        ext = os.path.join(self.env["XDG_DATA_HOME"], "gnome-shell", "extensions",
                           HARNESS_EXTENSION)
        os.makedirs(ext, exist_ok=True)
        with open(os.path.join(ext, "metadata.json"), "w") as f:
            json.dump({"uuid": HARNESS_EXTENSION, "name": "Lumivel test harness",
                       "description": "Unsafe mode, for the test harness's queries",
                       "shell-version": ["43"]}, f)
        with open(os.path.join(ext, "extension.js"), "w") as f:
            f.write(_HARNESS_EXTENSION_JS)
        extensions = [HARNESS_EXTENSION] + ([APPINDICATOR] if self.want["tray"] else [])
        # Its settings in a key file: dconf's writer is not on the private bus. The session's
        # other programs read the same file, and not the machine's dconf. A key's press and
        # release are calls of their own (desktop_compositor.key), which a loaded machine can
        # hold apart for longer than the repeat's delay, as a person's keyboard does not: so
        # no key repeats.
        self.env["GSETTINGS_BACKEND"] = "keyfile"
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\n"
                    f"enabled-extensions={extensions!r}\n"
                    "disable-user-extensions=false\n"
                    "welcome-dialog-last-shown-version='999'\n"
                    "[org/gnome/desktop/peripherals/keyboard]\n"
                    "repeat=false\n" + self._gsd_settings())
        # gnome-shell 43 was once seen to die of SIGSEGV in its own start-up, with its name
        # on the bus but before its first answer, on a loaded machine; no test is about that,
        # so it gets one more go.
        try:
            self._launch_gnome_shell()
        except DesktopCrash as e:
            print(f"{e}\n(starting gnome-shell once more)", file=sys.stderr)
            self._stop("gnome-shell")
            self._launch_gnome_shell()

    def _launch_gnome_shell(self):
        proc = self._start("gnome-shell", [
            "gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
            f"--wayland-display={_SOCKET}"],
            # The reset lets a test stand for a person at the keyboard (desktop_gnome.touch).
            env=self._compositor_env(MUTTER_DEBUG_RESET_IDLETIME="1"),
            deathsig="TERM")
        self._wait_name(proc, "gnome-shell", self.session_bus, "org.gnome.Shell")
        self._wait(proc, "gnome-shell", self._shell_answers)
        # It starts in the overview, where no window has the keyboard.
        self._wait(proc, "gnome-shell",
                   lambda: not self.shell_eval("imports.ui.main.layoutManager._startingUp"))
        self.shell_eval("imports.ui.main.overview.hide(); 0")
        self._wait(proc, "gnome-shell",
                   lambda: not self.shell_eval("imports.ui.main.overview.visible"))
        facts = self.shell_eval("const GLib = imports.gi.GLib; "
                                'GLib.getenv("DISPLAY") + " " + GLib.getenv("XAUTHORITY")')
        self.display, self.env["XAUTHORITY"] = facts.split()
        if self.want["tray"]:
            self._wait(proc, "gnome-shell", self._sni_host_up)

    def _stop_proc(self, name, proc):
        # gnome-shell takes Xwayland's lock and socket out of the shared /tmp only when it
        # goes on its own, before the rest of its group.
        if name == "gnome-shell" and proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=STOP_GRACE)
            except subprocess.TimeoutExpired:
                pass
        super()._stop_proc(name, proc)

    def _socket_up(self):
        return os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"],
                                           self.env["WAYLAND_DISPLAY"]))

    def _shell_answers(self):
        try:
            self.shell_eval("1")
        except DesktopError:
            return False
        return True

    # -- the tray host

    def _launch_sni_host(self):
        if self.wayland == "sway":
            if self._running("tray"):
                return _nothing
            config = os.path.join(self.env["XDG_CONFIG_HOME"], "waybar", "config")
            os.makedirs(os.path.dirname(config), exist_ok=True)
            with open(config, "w") as f:
                json.dump(_WAYBAR_CONFIG, f)
            proc = self._start("tray", ["waybar", "-c", config])
            return lambda: self._wait(proc, "tray", self._sni_host_up)
        if self.wayland == "gnome-shell":
            def wait():
                self._shell_extension("EnableExtension")
                self._wait(self._running("gnome-shell"), "gnome-shell", self._sni_host_up)
            return wait
        raise DesktopError(f"{self.wayland} has no StatusNotifierItem host")

    def _sni_host_up(self):
        # The watcher is on the bus a moment before the host registers with it.
        return bool((self.sni_watcher() or {}).get("host_registered"))

    def _stop_sni_host(self):
        if self.wayland == "gnome-shell":
            self._shell_extension("DisableExtension")
        else:
            self._stop("tray")
        self.wait_for(lambda: self.sni_watcher() is None, 5.0)

    def _shell_extension(self, method):
        self.busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell",
                    "org.gnome.Shell.Extensions", method, "s", APPINDICATOR)

    def sni_watcher(self):
        """{"pid", "host_registered", "items"} from org.kde.StatusNotifierWatcher: who owns it,
        IsStatusNotifierHostRegistered and RegisteredStatusNotifierItems; None without one."""
        try:
            props = self.busctl(self.session_bus, "org.kde.StatusNotifierWatcher",
                                "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                "GetAll", "s", "org.kde.StatusNotifierWatcher")[0]
            pid = self.bus_daemon(self.session_bus, "GetConnectionUnixProcessID", "s",
                                  "org.kde.StatusNotifierWatcher")[0]
        except DesktopError:
            return None
        return {"pid": pid,
                "host_registered": props["IsStatusNotifierHostRegistered"]["data"],
                "items": props["RegisteredStatusNotifierItems"]["data"]}

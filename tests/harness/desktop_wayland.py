"""A Wayland session in place of Xvfb and openbox: sway, weston or gnome-shell, headless, with
Xwayland beside it, each compositor's window list, its StatusNotifierItem host and a screenshot.

What a test gets, on a Desktop(wayland=NAME):
    d.env                  WAYLAND_DISPLAY (a socket in the private XDG_RUNTIME_DIR), DISPLAY
                           (and XAUTHORITY on gnome-shell) for Xwayland, no GDK_BACKEND: a GTK
                           client runs natively unless the test sets GDK_BACKEND=x11.
    d.display              Xwayland's display, ":N".
    d.compositor_windows() the compositor's own list of windows (see there).
    d.sni_watcher()        what org.kde.StatusNotifierWatcher says, None without one.
    d.start_tray(), d.stop_tray()
                           the compositor's SNI host: waybar on sway (it is the watcher too),
                           the appindicator extension on gnome-shell; weston has none.
    d.screenshot(path)     a PNG of the whole output (sway, gnome-shell).
    d.shell_eval(js)       gnome-shell only: JavaScript run inside the shell (minimise,
                           activate a window, ...), its result as the shell gives it.

There is no way in from outside to click or type that works on all three: weston's headless
backend has no seat at all, sway's seat has no pointer (wtype's virtual keyboard reaches it),
and mutter's virtual input devices made from inside the shell deliver nothing headless.
"""

import json
import os
import re
import signal
import subprocess

from desktop_processes import START_TIMEOUT, STOP_GRACE, DesktopError, _nothing

COMPOSITORS = ("sway", "weston", "gnome-shell")

# sway will not run as root; the one user every Debian system has.
SWAY_USER = 65534
_SOCKET = "wayland-lumivel"
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
# The shell keeps its window list and Eval to itself unless unsafe mode is on, and 43 has no
# switch for it: an extension of ours turns it on.
HARNESS_EXTENSION = "lumivel-harness@lumivel"
_HARNESS_EXTENSION_JS = """function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() { global.context.unsafe_mode = false; }
"""
_WINDOWS_JS = """JSON.stringify(global.get_window_actors().map(a => a.meta_window)
  .filter(w => w.get_pid() !== %d).map(w => {
    const r = w.get_frame_rect();
    return {title: w.get_title(), app_id: w.get_wm_class(), pid: w.get_pid(),
            xwayland: w.get_client_type() === 1, visible: w.showing_on_its_workspace(),
            minimized: w.minimized, focused: w.has_focus(),
            rect: [r.x, r.y, r.width, r.height]};
  }))"""

_WAYBAR_CONFIG = {"layer": "top", "position": "top", "height": 30, "modules-left": [],
                  "modules-center": [], "modules-right": ["tray"], "tray": {"spacing": 4}}

# weston-debug scene-graph: one view, then its position.
_WESTON_VIEW = re.compile(
    r"View \d+ \(role (?P<role>[^,]+), PID (?P<pid>\d+), surface ID \d+, "
    r"top-level window '(?P<title>.*?)'(?: of (?P<app_id>[^,]*))?, 0x[0-9a-f]+\):\s*\n"
    r"\s*position: \((?P<x>-?\d+), (?P<y>-?\d+)\) -> \((?P<x2>-?\d+), (?P<y2>-?\d+)\)")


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
                    "exec sh -c 'xhost +si:localuser:root >/dev/null; "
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
            found = re.search(r"xserver listening on display (:\d+)", self._log_tail("weston"))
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
        # Its settings in a key file: dconf's writer is not on the private bus.
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/shell]\n"
                    f"enabled-extensions={extensions!r}\n"
                    "disable-user-extensions=false\n"
                    "welcome-dialog-last-shown-version='999'\n")
        proc = self._start("gnome-shell", [
            "gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1280x800",
            f"--wayland-display={_SOCKET}"],
            env=self._compositor_env(GSETTINGS_BACKEND="keyfile"), deathsig="TERM")
        self._wait_name(proc, "gnome-shell", self.session_bus, "org.gnome.Shell")
        self._wait(proc, "gnome-shell", self._shell_answers)
        facts = self.shell_eval("const GLib = imports.gi.GLib; "
                                'GLib.getenv("DISPLAY") + " " + GLib.getenv("XAUTHORITY")')
        self.display, self.env["XAUTHORITY"] = facts.split()
        if self.want["tray"]:
            self._wait_name(proc, "gnome-shell", self.session_bus,
                            "org.kde.StatusNotifierWatcher")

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
            return lambda: self._wait_name(proc, "tray", self.session_bus,
                                           "org.kde.StatusNotifierWatcher")
        if self.wayland == "gnome-shell":
            def wait():
                self._shell_extension("EnableExtension")
                self._wait(self._running("gnome-shell"), "gnome-shell", self.sni_watcher)
            return wait
        raise DesktopError(f"{self.wayland} has no StatusNotifierItem host")

    def _stop_sni_host(self):
        if self.wayland == "gnome-shell":
            self._shell_extension("DisableExtension")
        else:
            self._stop("tray")
        self.wait_for(lambda: self.sni_watcher() is None, 5.0)

    def _shell_extension(self, method):
        self._busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell",
                     "org.gnome.Shell.Extensions", method, "s", APPINDICATOR)

    def sni_watcher(self):
        """{"pid", "host_registered", "items"} from org.kde.StatusNotifierWatcher: who owns it,
        IsStatusNotifierHostRegistered and RegisteredStatusNotifierItems; None without one."""
        try:
            props = self._busctl(self.session_bus, "org.kde.StatusNotifierWatcher",
                                 "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                 "GetAll", "s", "org.kde.StatusNotifierWatcher")[0]
            pid = self._bus_daemon(self.session_bus, "GetConnectionUnixProcessID", "s",
                                   "org.kde.StatusNotifierWatcher")[0]
        except DesktopError:
            return None
        return {"pid": pid,
                "host_registered": props["IsStatusNotifierHostRegistered"]["data"],
                "items": props["RegisteredStatusNotifierItems"]["data"]}

    # -- what the compositor shows

    def compositor_windows(self, pid=None):
        """The compositor's top-level windows (of one process, with pid), each a dict:
        title, app_id (a native client's xdg app_id, an X client's WM_CLASS class), pid,
        xwayland (bool), visible, minimized, focused and rect (x, y, width, height).

        What each compositor can tell: sway cannot minimise, so minimized is always False
        there. weston drops a minimised window from its scene graph, so it is not listed at
        all; focused is None, and an X window's pid and app_id are None (weston names neither)."""
        wins = getattr(self, "_windows_" + self.wayland.replace("-", "_"))()
        return [w for w in wins if pid is None or w["pid"] == pid]

    def _windows_sway(self):
        tree = json.loads(self._swaymsg("-t", "get_tree"))
        out, stack = [], [tree]
        while stack:
            node = stack.pop()
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
            if node.get("type") not in ("con", "floating_con") or not node.get("pid"):
                continue
            xwayland = node.get("shell") == "xwayland"
            rect = node["rect"]
            out.append({
                "title": node.get("name"),
                "app_id": ((node.get("window_properties") or {}).get("class") if xwayland
                           else node.get("app_id")),
                "pid": node["pid"], "xwayland": xwayland, "visible": node.get("visible"),
                "minimized": False, "focused": node.get("focused"),
                "rect": (rect["x"], rect["y"], rect["width"], rect["height"])})
        return out

    def _windows_weston(self):
        res = self._run_client(["weston-debug", "scene-graph"])
        out = []
        for m in _WESTON_VIEW.finditer(res):
            xwayland = m["role"] != "xdg_toplevel"
            x, y = int(m["x"]), int(m["y"])
            out.append({"title": m["title"], "app_id": m["app_id"],
                        "pid": None if xwayland else int(m["pid"]), "xwayland": xwayland,
                        "visible": True, "minimized": False, "focused": None,
                        "rect": (x, y, int(m["x2"]) - x, int(m["y2"]) - y)})
        return out

    def _windows_gnome_shell(self):
        wins = json.loads(self.shell_eval(_WINDOWS_JS % self.service_pid("gnome-shell")))
        for w in wins:
            w["rect"] = tuple(w["rect"])
        return wins

    def shell_eval(self, js):
        """Runs JavaScript in gnome-shell (org.gnome.Shell.Eval); returns what the last
        expression gives, decoded from JSON where the shell sends it so."""
        ok, result = self._busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell",
                                  "org.gnome.Shell", "Eval", "s", js)
        if not ok:
            raise DesktopError(f"gnome-shell's Eval failed: {result}")
        try:
            return json.loads(result)
        except ValueError:
            return result

    def _swaymsg(self, *args):
        return self._run_client(["swaymsg", "-r", *args])

    def _run_client(self, argv, cwd=None):
        res = subprocess.run(argv, env=self.env, cwd=cwd, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=START_TIMEOUT)
        if res.returncode != 0:
            raise DesktopError(f"{argv[0]} failed: {(res.stderr or res.stdout).strip()}")
        return res.stdout

    def screenshot(self, path):
        """A PNG of the whole output at path (on an X desktop, of the X screen)."""
        if not self.wayland:
            return super().screenshot(path)
        path = os.path.abspath(path)
        if self.wayland == "sway":
            self._run_client(["grim", path])
        elif self.wayland == "gnome-shell":
            self._busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell/Screenshot",
                         "org.gnome.Shell.Screenshot", "Screenshot", "bbs", "false", "false",
                         path)
        else:
            # weston-screenshooter waits for a frame that the headless backend never shows.
            raise DesktopError("weston's headless backend gives no screenshot")
        return path

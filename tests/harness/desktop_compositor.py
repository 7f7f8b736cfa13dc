"""What a Wayland session's compositor shows and what can be put in from outside: its windows,
a screenshot, gnome-shell's own JavaScript, key presses and clicks. See desktop_wayland for the
session itself.

Input, where the compositor lets it in:
    sway         keys, through wtype's virtual keyboard; no pointer (the seat has none).
    gnome-shell  keys and clicks, through the virtual keyboard and pointer that the harness's
                 extension makes inside the shell.
    weston       nothing: its headless backend has no seat at all.
"""

import json
import os
import re
import subprocess

from desktop_processes import START_TIMEOUT, DesktopError

_WINDOWS_JS = """JSON.stringify(global.get_window_actors().map(a => a.meta_window)
  .filter(w => w.get_pid() !== %d).map(w => {
    const r = w.get_frame_rect();
    return {title: w.get_title(), app_id: w.get_wm_class(), pid: w.get_pid(),
            xwayland: w.get_client_type() === 1, visible: w.showing_on_its_workspace(),
            minimized: w.minimized, focused: w.has_focus(),
            rect: [r.x, r.y, r.width, r.height]};
  }))"""

# weston-debug scene-graph: one view, then its position.
_WESTON_VIEW = re.compile(
    r"View \d+ \(role (?P<role>[^,]+), PID (?P<pid>\d+), surface ID \d+, "
    r"top-level window '(?P<title>.*?)'(?: of (?P<app_id>[^,]*))?, 0x[0-9a-f]+\):\s*\n"
    r"\s*position: \((?P<x>-?\d+), (?P<y>-?\d+)\) -> \((?P<x2>-?\d+), (?P<y2>-?\d+)\)")

# xdotool's names for the modifiers, as wtype and the X keysyms name them.
_WTYPE_MODIFIERS = {"ctrl": "ctrl", "shift": "shift", "alt": "alt", "super": "logo"}
_KEYSYM_MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L",
                     "super": "Super_L"}
_CLUTTER = "const C = imports.gi.Clutter; const GLib = imports.gi.GLib; "


class CompositorQueries:
    """Desktop's questions to its compositor, and input; needs self.wayland, self.env and the
    services of desktop_wayland.Wayland."""

    # -- windows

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
        tree = json.loads(self.swaymsg("-t", "get_tree"))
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
        ok, result = self.busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell",
                                 "org.gnome.Shell", "Eval", "s", js)
        if not ok:
            raise DesktopError(f"gnome-shell's Eval failed: {result}")
        try:
            return json.loads(result)
        except ValueError:
            return result

    def swaymsg(self, *args):
        """sway's own answer to a command or query, as JSON."""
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
            self.busctl(self.session_bus, "org.gnome.Shell", "/org/gnome/Shell/Screenshot",
                        "org.gnome.Shell.Screenshot", "Screenshot", "bbs", "false", "false",
                        path)
        else:
            # weston-screenshooter waits for a frame that the headless backend never shows.
            raise DesktopError("weston's headless backend gives no screenshot")
        return path

    # -- input

    def key(self, *keys):
        """Presses and releases each key, xdotool's way of naming them ("Tab", "5", "space",
        "ctrl+a"), into the focused window."""
        if self.wayland == "sway":
            self._wtype(keys)
        elif self.wayland == "gnome-shell":
            for k in keys:
                *mods, name = k.split("+")
                syms = [_KEYSYM_MODIFIERS[m] for m in mods] + [name]
                for sym in syms:
                    self._virtual("keyboard", f"notify_keyval(%s, C.KEY_{sym}, "
                                  "C.KeyState.PRESSED)")
                for sym in reversed(syms):
                    self._virtual("keyboard", f"notify_keyval(%s, C.KEY_{sym}, "
                                  "C.KeyState.RELEASED)")
        else:
            raise DesktopError("weston's headless backend has no seat: no input")

    def _wtype(self, keys):
        # Each run makes a keyboard of its own with a keymap of the keys it types: the first
        # key right after is lost, and so is every key of a keymap of one key (a lone Tab).
        # A pause first, and a Shift of no consequence last, avoid both.
        argv = ["wtype", "-s", "150"]
        for k in keys:
            *mods, name = k.split("+")
            argv += [a for m in mods for a in ("-M", _WTYPE_MODIFIERS[m])]
            argv += ["-k", name, "-s", "30"]
            argv += [a for m in reversed(mods) for a in ("-m", _WTYPE_MODIFIERS[m])]
        self._run_client(argv + ["-k", "Shift_L", "-s", "100"])

    def click(self, x, y, button=1):
        """A click at (x, y) of the output (gnome-shell only: sway's seat has no pointer)."""
        if self.wayland != "gnome-shell":
            raise DesktopError(f"{self.wayland} takes no pointer input from outside")
        self._virtual("pointer", f"notify_absolute_motion(%s, {x}, {y})")
        for state in ("PRESSED", "RELEASED"):
            self._virtual("pointer", f"notify_button(%s, {button}, C.ButtonState.{state})")

    def _virtual(self, device, call):
        # One event a call: events that share a call, or a time, can be lost.
        self.shell_eval(_CLUTTER + f"global.lumivelHarness.{device}."
                        + call % "GLib.get_monotonic_time()" + "; 0")

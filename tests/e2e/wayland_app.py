"""Lumivel in a Wayland session, as the compositor sees it: started on the backend asked for
(unset, it chooses), its windows in the compositor's own list, and its close box."""

import subprocess

from conftest import EXE


def spawn(d, backend, extra_env=None):
    env = dict(d.env)
    env.pop("GDK_BACKEND", None)
    if backend:
        env["GDK_BACKEND"] = backend
    env.update(extra_env or {})
    return d.spawn([EXE], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def windows(d, app):
    return [w for w in d.compositor_windows(app.pid) if w["title"] == "Lumivel"]


def shown(d, app):
    return [w for w in windows(d, app) if w["visible"] and not w["minimized"]]


def close_box(d, app):
    """What the window's close box does: the compositor asks the window to close."""
    if d.wayland == "gnome-shell":
        d.shell_eval("global.get_window_actors().map(a => a.meta_window)"
                     ".filter(w => w.get_pid() === %d)"
                     ".forEach(w => w.delete(global.get_current_time()))" % app.pid)
    else:
        d.swaymsg("[pid=%d] kill" % app.pid)

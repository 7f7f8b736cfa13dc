"""Checks that a Wayland session of the private desktop is real, private and leaves nothing
behind: each compositor lists a GTK client's window, native and under Xwayland; the tray host
is a working StatusNotifierWatcher."""

import os
import signal
import subprocess
import sys
import uuid

import dbus
import pytest

from checks import HERE

from desktop import COMPOSITORS, Desktop, DesktopCrash, DesktopError, marked_pids
from checks import png_size, start_time, still_running

DESKTOP_PY = os.path.join(HERE, "desktop.py")
WITH_TRAY = [c for c in COMPOSITORS if c != "weston"]

# A window with a title of our choosing; it says which GDK backend it got.
GTK_WINDOW = """
import sys, gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib
# Before GTK starts, which names the X window's class.
GLib.set_prgname("harnesswin")
from gi.repository import Gdk, Gtk
w = Gtk.Window(title=sys.argv[1])
w.connect("destroy", Gtk.main_quit)
w.show_all()
print(type(Gdk.Display.get_default()).__name__, flush=True)
Gtk.main()
"""


def show_window(d, backend):
    """A GTK window on d with the backend asked for; (process, title, its backend's name)."""
    title = "harness-" + uuid.uuid4().hex[:8]
    env = dict(d.env)
    if backend:
        env["GDK_BACKEND"] = backend
    proc = d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", GTK_WINDOW, title], env=env,
                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc, title, proc.stdout.readline().strip()


def titled(d, title):
    return [w for w in d.compositor_windows() if w["title"] == title]


def laid_out(d, title):
    """The window once the compositor has given it a size."""
    return [w for w in titled(d, title) if w["rect"][2] > 0 and w["rect"][3] > 0]


# (backend asked for, the one GTK uses, the class name the compositor gives)
BACKENDS = [(None, "GdkWaylandDisplay", "harnesswin"), ("x11", "X11Display", "Harnesswin")]


@pytest.mark.parametrize("name", COMPOSITORS)
def test_session_lists_native_and_xwayland_windows(name):
    with Desktop(wayland=name, tray=False, logind=False) as d:
        env = d.env
        assert "GDK_BACKEND" not in env
        assert env["DISPLAY"] == d.display != os.environ.get("DISPLAY")
        assert env["XDG_RUNTIME_DIR"].startswith(d.tmp)
        assert os.path.exists(os.path.join(env["XDG_RUNTIME_DIR"], env["WAYLAND_DISPLAY"]))
        for backend, gdk, app_id in BACKENDS:
            proc, title, got = show_window(d, backend)
            assert got == gdk
            assert d.wait_for(lambda: laid_out(d, title), 10), d.compositor_windows()
            [win] = titled(d, title)
            xwayland = backend == "x11"
            assert win["xwayland"] == xwayland
            # weston names no X client, nor its class.
            assert win["app_id"] == (None if name == "weston" and xwayland else app_id)
            assert win["visible"] and not win["minimized"]
            if not (name == "weston" and xwayland):
                assert win["pid"] == proc.pid
                assert [w["title"] for w in d.compositor_windows(pid=proc.pid)] == [title]
            proc.terminate()
            proc.wait(timeout=10)
            assert d.wait_for(lambda: not titled(d, title), 10)


@pytest.mark.parametrize("name", WITH_TRAY)
def test_tray_host_is_a_working_watcher_and_restarts(name, tmp_path):
    with Desktop(wayland=name, tray=True, logind=False) as d:
        host = d.service_pid("tray" if name == "sway" else "gnome-shell")
        watcher = d.sni_watcher()
        assert watcher == {"pid": host, "host_registered": True, "items": []}

        bus = dbus.bus.BusConnection(d.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            own = bus.get_unique_name()
            bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher") \
               .RegisterStatusNotifierItem(own, dbus_interface="org.kde.StatusNotifierWatcher")
            assert d.wait_for(lambda: any(own in i for i in d.sni_watcher()["items"]))
        finally:
            bus.close()
        # The watcher lets an item go with its connection.
        assert d.wait_for(lambda: d.sni_watcher()["items"] == [])

        d.stop_tray()
        assert d.sni_watcher() is None
        d.start_tray()
        assert d.sni_watcher()["host_registered"]

        shot = str(tmp_path / "screen.png")
        d.screenshot(shot)
        assert png_size(shot) == (1280, 800)


# Two entries above a button that fills the rest of the window; it says what each gets.
GTK_FORM = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="harness-form")
w.set_default_size(300, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
for i in range(2):
    e = Gtk.Entry()
    e.connect("changed", lambda e, i=i: print("entry", i, e.get_text(), flush=True))
    box.add(e)
b = Gtk.Button(label="Press", vexpand=True)
b.connect("clicked", lambda b: print("clicked", flush=True))
box.add(b)
w.add(box)
w.connect("destroy", Gtk.main_quit)
w.show_all()
print("shown", flush=True)
Gtk.main()
"""


@pytest.mark.parametrize("name", WITH_TRAY)
def test_keys_and_clicks_reach_the_focused_window(name):
    with Desktop(wayland=name, tray=False, logind=False) as d:
        form = d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", GTK_FORM],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        assert form.stdout.readline() == "shown\n"
        assert d.wait_for(lambda: [w for w in laid_out(d, "harness-form") if w["focused"]], 10)
        # A lone Tab, and a key after a modifier, are the ones wtype could lose.
        d.key("a", "b")
        d.key("Tab")
        d.key("c", "ctrl+a", "d")
        said = [form.stdout.readline().strip() for _ in range(5)]
        assert said == ["entry 0 a", "entry 0 ab", "entry 1 c", "entry 1", "entry 1 d"]
        if name == "gnome-shell":
            [win] = titled(d, "harness-form")
            x, y, width, height = win["rect"]
            d.click(x + width // 2, y + height // 2)
            assert form.stdout.readline().strip() == "clicked"
        else:
            with pytest.raises(DesktopError, match="no pointer"):
                d.click(10, 10)


def test_weston_has_no_tray_host_screenshot_nor_input(tmp_path):
    with pytest.raises(DesktopError, match="no StatusNotifierItem host"):
        with Desktop(wayland="weston", tray=True, logind=False):
            pass
    with Desktop(wayland="weston", tray=False, logind=False) as d:
        assert d.sni_watcher() is None
        with pytest.raises(DesktopError):
            d.screenshot(str(tmp_path / "screen.png"))
        with pytest.raises(DesktopError, match="no seat"):
            d.key("a")


def crashing_shell(monkeypatch, times):
    """The gnome-shell processes a Desktop starts, the first `times` of them killed by SIGSEGV
    at once, as by a crash of its own in its start-up."""
    started = []
    start = Desktop._start

    def crash(self, name, argv, **kw):
        proc = start(self, name, argv, **kw)
        if name == "gnome-shell":
            started.append(proc)
            if len(started) <= times:
                os.kill(proc.pid, signal.SIGSEGV)
        return proc

    monkeypatch.setattr(Desktop, "_start", crash)
    return started


def test_gnome_shell_that_crashes_starting_up_gets_one_more_go(monkeypatch, capfd):
    started = crashing_shell(monkeypatch, 1)
    with Desktop(wayland="gnome-shell", tray=True, logind=False) as d:
        assert d.shell_eval("1 + 1") == 2
        assert d.sni_watcher()["host_registered"]
        assert len(started) == 2 and started[1].pid == d.service_pid("gnome-shell")
        assert started[0].returncode == -signal.SIGSEGV
    assert "starting gnome-shell once more" in capfd.readouterr().err

    # Only one more: a shell that keeps crashing is the desktop's failure.
    monkeypatch.undo()
    started = crashing_shell(monkeypatch, 2)
    with pytest.raises(DesktopCrash, match="status -11"):
        with Desktop(wayland="gnome-shell", tray=False, logind=False):
            pass
    assert len(started) == 2


def x_lock_holder(display):
    """The pid in the lock file of an X display, None without one."""
    try:
        with open(f"/tmp/.X{display.lstrip(':')}-lock") as f:
            # wlroots ends it with a NUL.
            return int(f.read().strip(" \n\0"))
    except (OSError, ValueError):
        return None


@pytest.mark.parametrize("name", COMPOSITORS)
def test_nothing_left_running_after_exit(name):
    with Desktop(wayland=name, tray=name != "weston", logind=True, gnome=True) as d:
        # An X client, so that every compositor has its Xwayland running.
        proc, title, _ = show_window(d, "x11")
        assert d.wait_for(lambda: titled(d, title), 10)
        procs = [(p, start_time(p)) for p in d.pids()]
        tmp, display = d.tmp, d.display
        # The compositor takes Xwayland's display in the shared /tmp.
        compositor = d.service_pid(name)
        assert x_lock_holder(display) == compositor
    assert still_running(procs) == []
    assert marked_pids(tmp) == []
    assert not os.path.exists(tmp)
    assert x_lock_holder(display) != compositor


def test_wrapper_runs_a_command_in_a_wayland_session():
    probe = ("import gi; gi.require_version('Gdk', '3.0'); from gi.repository import Gdk; "
             "print(type(Gdk.Display.get_default()).__name__)")
    res = subprocess.run(["/usr/bin/python3", DESKTOP_PY, "--wayland", "weston", "--no-tray",
                          "--no-logind", "--", "/usr/bin/python3", "-c", probe],
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    assert res.returncode == 0, res.stderr
    assert res.stdout.strip() == "GdkWaylandDisplay"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

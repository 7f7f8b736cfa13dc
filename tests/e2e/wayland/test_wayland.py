"""Lumivel in a Wayland session, natively and under Xwayland (its own choice where it has
both): the window shows in the compositor's list, the request is held by the service the
session offers, the item shows in the session's tray, Start and the tray keep the window in
reach, and closing it ends the program with 0."""

import re
import signal
import subprocess

import pytest

from conftest import Desktop, own_logind_locks, wait_for
from desktop import COMPOSITORS
from wayland_app import close_box, shown, spawn, windows

# (GDK_BACKEND, whether the window is an Xwayland one, the class the compositor gives it).
# Unset, Lumivel itself goes for Xwayland.
BACKENDS = [("wayland", False, "lumivel"), (None, True, "Lumivel")]


@pytest.mark.parametrize("name", COMPOSITORS)
def test_window_shows_natively_and_under_xwayland(name):
    with Desktop(wayland=name, tray=name != "weston", logind=True) as d:
        for backend, xwayland, app_id in BACKENDS:
            app = spawn(d, backend)

            def window():
                return [w for w in d.compositor_windows()
                        if w["title"] == "Lumivel" and w["xwayland"] == xwayland]

            assert wait_for(window, timeout=20), d.compositor_windows()
            [win] = window()
            # weston names neither an X window's process nor its class.
            if not (name == "weston" and xwayland):
                assert (win["pid"], win["app_id"]) == (app.pid, app_id)
            assert win["visible"]
            assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=20)
            app.send_signal(signal.SIGTERM)
            assert app.wait(timeout=20) == 0
            assert own_logind_locks(d, app.pid) == []
            assert wait_for(lambda: not window(), timeout=10)


# -- a whole session, as a person has it

def held(d, app, name):
    """What holds the request: gnome-session on GNOME (with the X id of the window, 0 for a
    native one), logind on sway, which offers nothing of its own."""
    if name == "gnome-shell":
        return [i["xid"] for i in d.gnome_inhibitor_details() if i["app_id"] == "lumivel"]
    return own_logind_locks(d, app.pid)


def item(d, app):
    """The item's entry in the session's watcher, once it has registered there."""
    prefix = "org.kde.StatusNotifierItem-%d-" % app.pid
    watcher = d.sni_watcher() or {"items": []}
    return [i for i in watcher["items"] if i.startswith(prefix)]


def activate(d, app):
    """A primary click on the item, as the host passes it on."""
    subprocess.run(["busctl", "--address=" + d.session_bus, "call",
                    "org.kde.StatusNotifierItem-%d-1" % app.pid, "/StatusNotifierItem",
                    "org.kde.StatusNotifierItem", "Activate", "ii", "0", "0"],
                   env=d.env, check=True, timeout=10)


def start_countdown(d, field, value):
    """A time typed into one field, then Start: the focus starts in Days."""
    tabs = ("Days", "Hours", "Minutes", "Seconds").index(field)
    d.key(*["Tab"] * tabs, "ctrl+a", *value, *["Tab"] * (4 - tabs), "space")


def minimise(d, app):
    """What the compositor's own minimise button does (gnome-shell)."""
    d.shell_eval("global.get_window_actors().map(a => a.meta_window)"
                 ".filter(w => w.get_pid() === %d).forEach(w => w.minimize())" % app.pid)


SESSIONS = {
    "gnome-shell": dict(wayland="gnome-shell", gnome=True, tray=True, logind=True),
    "sway": dict(wayland="sway", tray=True, logind=True),
}

# After Start, where the window is: hidden in the tray, or still shown where the compositor
# ignores a minimise (sway, Xwayland) and nothing can be lost.
AFTER_START = {
    ("gnome-shell", None): "hidden",        # mutter says it was minimised
    ("gnome-shell", "wayland"): "hidden",   # never said: Lumivel hides it itself
    ("sway", None): "shown",
    ("sway", "wayland"): "hidden",
}


@pytest.mark.parametrize("backend", [None, "wayland"], ids=["default", "native"])
@pytest.mark.parametrize("name", sorted(SESSIONS))
def test_a_session_holds_the_request_shows_the_item_and_keeps_the_window_in_reach(name, backend):
    with Desktop(**SESSIONS[name]) as d:
        app = spawn(d, backend)
        assert wait_for(lambda: shown(d, app), timeout=20), d.compositor_windows()
        [win] = shown(d, app)
        assert win["xwayland"] == (backend is None)
        assert wait_for(lambda: held(d, app, name), timeout=20)
        if name == "gnome-shell":
            [xid] = held(d, app, name)
            assert (xid != 0) == win["xwayland"]
        assert wait_for(lambda: item(d, app), timeout=20), d.sni_watcher()

        start_countdown(d, "Seconds", "10")
        if AFTER_START[name, backend] == "hidden":
            # Hidden into the tray: no longer mapped, which is more than minimised.
            assert wait_for(lambda: not windows(d, app), timeout=10), windows(d, app)
            activate(d, app)
        else:
            assert not wait_for(lambda: not shown(d, app), timeout=2), windows(d, app)
        assert wait_for(lambda: shown(d, app), timeout=10), windows(d, app)
        if name == "gnome-shell":
            # Minimised by the compositor (its own button, say): the item still brings it back.
            minimise(d, app)
            # On Xwayland the minimise is reported, and the window then goes into the tray.
            gone = (lambda: not windows(d, app)) if win["xwayland"] else (lambda: not shown(d, app))
            assert wait_for(gone, timeout=10), windows(d, app)
            activate(d, app)
            assert wait_for(lambda: shown(d, app), timeout=10), windows(d, app)

        close_box(d, app)
        assert app.wait(timeout=20) == 0, app.communicate()[1][-2000:]
        assert wait_for(lambda: not held(d, app, name), timeout=10)
        assert wait_for(lambda: not item(d, app), timeout=10)


def test_a_compositor_without_a_seat_gets_the_error_on_stderr_not_a_crash():
    # weston's headless backend has no seat, and GTK crashed showing a box there.
    with Desktop(wayland="weston", tray=False, logind=False) as d:
        app = spawn(d, "wayland")
        assert wait_for(lambda: windows(d, app), timeout=20), d.compositor_windows()
        # The window is there, the refusal said: it runs on.
        try:
            app.wait(timeout=3)
        except subprocess.TimeoutExpired:
            pass
        assert app.poll() is None, app.communicate()[1][-2000:]
        app.send_signal(signal.SIGTERM)
        out, err = app.communicate(timeout=20)
        assert app.returncode == 0, err[-2000:]
        assert b"Lumivel Error: Error preventing system suspend!" in err


def drop_item(d, app):
    """What GNOME's AppIndicator extension does when its reading of an item trips over itself
    (seen on a loaded machine): its indicator goes, and the item with it from the watcher."""
    d.shell_eval("(a => a && a._indicator.destroy())(imports.ui.main.panel.statusArea["
                 "'appindicator-org.kde.StatusNotifierItem-%d-1']); 0" % app.pid)


def test_an_item_the_gnome_watcher_drops_comes_back_and_one_it_keeps_dropping_keeps_out():
    with Desktop(**SESSIONS["gnome-shell"]) as d:
        app = spawn(d, "wayland", {"G_MESSAGES_DEBUG": "Lumivel"})
        assert wait_for(lambda: shown(d, app), timeout=20), d.compositor_windows()
        assert wait_for(lambda: item(d, app), timeout=20), d.sni_watcher()
        drop_item(d, app)
        assert wait_for(lambda: item(d, app), timeout=10), d.sni_watcher()
        # Back in the tray: the window goes there and the item brings it back.
        # Long enough that the countdown outlasts the test.
        start_countdown(d, "Minutes", "5")
        assert wait_for(lambda: not windows(d, app), timeout=10), windows(d, app)
        activate(d, app)
        assert wait_for(lambda: shown(d, app), timeout=10), windows(d, app)

        # Dropped again and again, it stays out, and so no longer takes the window. On a loaded
        # machine the extension also drops it of its own accord now and then, so the drops are
        # counted from the program's own account, at the end.
        for drops in range(2, 6):
            drop_item(d, app)
            if not wait_for(lambda: item(d, app), timeout=10):
                break
        assert not item(d, app) and drops <= 4, (drops, d.sni_watcher())
        # Answered after the watcher's word of the drop, which the bus passed on first.
        d.busctl(d.session_bus, "org.kde.StatusNotifierItem-%d-1" % app.pid,
                 "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "ss",
                 "org.kde.StatusNotifierItem", "Id")
        minimise(d, app)
        assert wait_for(lambda: not shown(d, app), timeout=10), windows(d, app)
        assert not wait_for(lambda: not windows(d, app), timeout=2), "hidden with no tray"
        assert item(d, app) == []
        close_box(d, app)
        assert app.wait(timeout=20) == 0, app.communicate()[1][-2000:]
        # GLib's lines, on stdout: "(lumivel:PID): Lumivel-DEBUG: HH:MM:SS.mmm: message".
        told = re.findall(r"\): Lumivel-DEBUG: [0-9:.]+: (.*)", app.communicate()[0].decode())
        assert told.count("The tray's watcher dropped the item; registering it again") == 3, told
        assert "The tray's watcher dropped the item 3 times; it stays out" in told, told

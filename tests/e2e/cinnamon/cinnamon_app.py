"""What Lumivel is on a Cinnamon desktop: its request in cinnamon-session (and the session's own
logind lock for it), its icon as the shell's status applet draws it, the menu xapp-sn-watcher
draws for it, and a person's clicks there."""

from conftest import (  # noqa: F401 (the tests import these from here)
    awake, lumivel_request, start, until_gone, wait_for)
from desktop_cinnamon import ICON_PIXELS
from sni_item import picture, registered


def session_lock(d):
    """cinnamon-session's own logind lock, which it holds while a client inhibits suspend."""
    return [i for i in d.logind_inhibitors() if i["why"] == "user session inhibited"]


def start_holding(app_factory, d):
    """Lumivel started, as a person back at the machine would, its window up, its request held
    by cinnamon-session, for suspend alone, with the session's own logind lock, and its item
    registered with the watcher. A request that comes while the machine is still going to
    sleep gets no logind lock from cinnamon-session, then or later."""
    assert wait_for(lambda: awake(d), timeout=15), d.logind_log()[-2000:]
    app, win = start(app_factory, d=d)
    assert wait_for(lambda: lumivel_request(d), timeout=20), d.gnome_inhibitor_details()
    assert [i["flags"] for i in lumivel_request(d)] == [4]
    assert wait_for(lambda: session_lock(d), timeout=10), d.logind_inhibitors()
    assert wait_for(lambda: registered(app), timeout=20), "the item never registered"
    return app, win


def minimised(app, win):
    """Minimised as muffin has it: listed, marked hidden and iconic. On a loaded machine it may
    leave such a window mapped, as a compositing manager may, and draw nothing of it."""
    props = app.run_x("xprop", "-id", str(win), "_NET_WM_STATE", "WM_STATE")
    return (win in app.d.client_list() and "_NET_WM_STATE_HIDDEN" in props
            and "window state: Iconic" in props)


def drawn(app, timeout=20.0):
    """Where the applet draws Lumivel's icon, waiting for it: {x, y, width, height}, or None."""
    return app.d.wait_in_cinnamon_panel(picture(ICON_PIXELS), timeout)


def click_icon(app, button=1):
    spot = drawn(app)
    assert spot, "the applet does not show the icon"
    app.click_at(spot["x"] + spot["width"] // 2, spot["y"] + spot["height"] // 2, button)


def open_menu(app):
    """A right click on the icon; returns the menu xapp-sn-watcher opens for it."""
    click_icon(app, button=3)
    found = []
    wait_for(lambda: found.append(app.d.watcher_menu()) or found[-1], timeout=10)
    return found[-1] if found else None


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


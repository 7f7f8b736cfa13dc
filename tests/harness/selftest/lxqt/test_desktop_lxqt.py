"""Checks LXQt's session on the private desktop (desktop_lxqt), with an item and a lock of the
harness's own, so that what the e2e tests read of Lumivel there is known to read true:
lxqt-powermanagement suspends once its idle time has gone by without input, once for each such
stretch, and past an idle lock; the panel draws an item and passes on its clicks, menu and
tooltip, and draws it again after each of two restarts; and the session starts nothing it did
not ask for, and offers none of the services a program asks to hold a suspend off."""

import collections
import os
import sys

import pytest

from asked_for import assert_only
from checks import StandInItem, click, point, square
from desktop import SESSION_USER, Desktop, _terminate
from desktop_lxqt import POWER_NAME, SESSION_NAME
from desktop_panel import WATCHER

# lxqt-powermanagement's idle time here, seconds.
IDLE = 6
# How much later than it is due a suspend may come on a loaded machine.
SLACK = 15

# Every process of the session: the two buses, the X server and its window manager, the
# stand-in for systemd, logind, and LXQt's session manager, panel and power manager.
LXQT_SESSION = collections.Counter({
    "dbus-daemon": 2, "Xvfb": 1, "openbox": 1, "stand_in_systemd.py": 1, "systemd-logind": 1,
    "lxqt-session": 1, "lxqt-panel": 1, "lxqt-powermanagement": 1})


@pytest.fixture(scope="module")
def lxqt_power():
    with Desktop(tray=False, lxqt_power=IDLE) as d:
        yield d


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


def assert_suspends_an_idle_time_after(d, touched):
    assert d.wait_for(lambda: suspends_after(d, touched), IDLE + SLACK, 0.2), d.suspend_jobs()
    assert suspends_after(d, touched)[0] - touched >= IDLE, d.suspend_jobs()


def test_it_suspends_after_its_idle_time_once_for_each_stretch_without_input(lxqt_power):
    d = lxqt_power
    touched = d.touch_x()
    assert_suspends_an_idle_time_after(d, touched)
    # Nothing more without input, though its idle time goes by twice again.
    first = suspends_after(d, touched)
    assert not d.wait_for(lambda: suspends_after(d, touched) != first, 2 * IDLE, 0.5)
    assert_suspends_an_idle_time_after(d, d.touch_x())
    # Each one ran its course through logind and the stand-in for systemd.
    assert d.wait_for(lambda: d.logind_log().count("Operation 'sleep' finished.") >= 2, SLACK)


def test_it_suspends_past_an_idle_lock(lxqt_power):
    d = lxqt_power
    holder = d.spawn(["systemd-inhibit", "--what=idle", "--mode=block", "--who=harness",
                      "--why=checking the harness", "sleep", "infinity"])
    try:
        assert d.wait_for(lambda: [(i["what"], i["mode"]) for i in d.logind_inhibitors()
                                   if i["who"] == "harness"] == [("idle", "block")], 10)
        assert_suspends_an_idle_time_after(d, d.touch_x())
        assert [i["who"] for i in d.logind_inhibitors()].count("harness") == 1
    finally:
        # Its child too, the one that holds the lock open.
        _terminate(holder)


def _uid(pid):
    return os.stat(f"/proc/{pid}").st_uid


def assert_only_the_session(d):
    assert_only(d, LXQT_SESSION)
    # lxqt-session as the session's user, and none of the names a program would ask to hold a
    # suspend off (org.freedesktop.PowerManagement, org.freedesktop.ScreenSaver,
    # org.gnome.SessionManager): LXQt's own names alone.
    assert _uid(d.service_pid("lxqt-session")) == SESSION_USER
    host = f"org.kde.StatusNotifierHost-{d.service_pid('lxqt-panel')}-1"
    assert sorted(n for n in d.bus_names(d.session_bus) if not n.startswith(":")) == sorted(
        ["org.freedesktop.DBus", SESSION_NAME, POWER_NAME, WATCHER, host])
    # logind's locks: the power manager's own, for the power keys it handles, and no other.
    assert sorted((i["what"], i["mode"]) for i in d.logind_inhibitors()) == [
        ("handle-hibernate-key", "block"), ("handle-power-key", "block"),
        ("handle-suspend-key", "block")]
    assert d.lxqt_power_locks() == d.logind_inhibitors()


def test_the_session_starts_nothing_it_did_not_ask_for(lxqt_power):
    d = lxqt_power
    assert_only_the_session(d)
    # Again after a suspend and its resume, which lxqt-session and the power manager hear of.
    before = len(d.suspend_jobs())
    d.touch_x()
    assert d.wait_for(lambda: len(d.suspend_jobs()) > before, IDLE + SLACK, 0.2)
    assert d.wait_for(lambda: d.logind_log().count("Operation 'sleep' finished.")
                      >= len(d.suspend_jobs()), SLACK)
    assert_only_the_session(d)


# -- the panel

def test_the_panel_draws_an_item_and_passes_on_its_clicks_menu_and_tooltip():
    with Desktop(tray=False, logind=False, lxqt=True) as d:
        assert d.sni_host_registered() and d.sni_items() == []
        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.sni_items() == [item.name + "/StatusNotifierItem"]
        # The 22 px picture, in the panel's window; nothing else of that colour is on screen.
        spot = d.wait_in_lxqt(square())
        assert spot, "the panel never drew the item"
        assert d.find_in_lxqt(square(32)) is None
        panel = d.geometry(d.lxqt_panel_window())
        assert (panel["y"] + panel["height"], panel["width"]) == (800, 1280)
        x, y = spot["x"] + 11, spot["y"] + 11

        # A left click activates it, where the pointer is.
        click(d, x, y, 1)
        assert item.said() == ["activate", str(x), str(y)]

        # Its own rendering of the item's menu; the last entry chosen goes back to the item.
        click(d, x, y, 3)
        assert d.wait_for(d.lxqt_menu, 10)
        menu = d.geometry(d.lxqt_menu())
        click(d, menu["x"] + 30, menu["y"] + menu["height"] - 12, 1)
        assert item.said() == ["menu", "2"]
        assert d.wait_for(lambda: d.lxqt_menu() is None)

        # The tooltip it shows follows the item's, and the same text looks the same again.
        shots = []
        for text in ("first text", "the second", "first text"):
            item.send("tooltip " + text)
            assert d.wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == text)
            shots.append(d.lxqt_tooltip_at(x, y))
        assert shots[1].tobytes() != shots[0].tobytes()
        assert (shots[2].size, shots[2].tobytes()) == (shots[0].size, shots[0].tobytes())
        point(d, 0, 0)

        item.proc.stdin.close()
        item.proc.wait(timeout=10)
        assert d.wait_for(lambda: d.sni_items() == [])
        assert d.wait_for(lambda: d.find_in_lxqt(square()) is None)


def test_the_panel_stops_and_starts_again_and_draws_the_item_again():
    with Desktop(tray=False, logind=False, lxqt=True) as d:
        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.wait_in_lxqt(square())
        for _ in range(2):
            panel = d.service_pid("lxqt-panel")
            d.stop_lxqt_panel()
            assert WATCHER not in d.bus_names(d.session_bus)
            assert d.lxqt_panel_window() is None
            assert item.proc.poll() is None
            d.start_lxqt_panel()
            assert d.service_pid("lxqt-panel") != panel
            assert item.said() == ["registered"]
            assert d.sni_items() == [item.name + "/StatusNotifierItem"]
            assert d.wait_in_lxqt(square()), "the panel did not draw the item again"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

"""Checks the MATE session of the private desktop (desktop_mate) before Lumivel is involved:
it runs what it asked for and nothing else; the panel's notification area hosts an item of the
harness's own and draws its pixmaps, also after the panel and its notification area are
killed and started again; and mate-power-manager, on its own, suspends once the session has
been idle for its timeout, once for each spell without input, not while an inhibitor of
mate-session's holds it off, and a timeout after the inhibitor goes; and still nothing else
runs.

One desktop for the module: the item's checks come first, since a click is input and starts
the session's idle time again."""

import collections
import os
import sys
import time

import dbus
import pytest

from asked_for import assert_only, what
from checks import StandInItem, click, square
from desktop import IDLE_DELAY, SESSION_USER, Desktop
from desktop_mate_panel import PANEL_SIZE
from desktop_panel import WATCHER

# mate-power-manager's timeout, seconds, counted from the moment the session goes idle.
SLEEP_AFTER = 10
# How much later than due a suspend may come on a loaded machine.
SLACK = 30
# Held past the moment a suspend would have come: under two busy loops on two cores one came
# 78 s after the last input.
HOLD = IDLE_DELAY + SLEEP_AFTER + 15
SESSION = collections.Counter({
    "dbus-daemon": 2, "Xvfb": 1, "openbox": 1, "stand_in_systemd.py": 1, "systemd-logind": 1,
    "upowerd": 1, "mate-session": 1, "mate-power-manager": 1, "mate-panel": 1,
    "notification-area-applet": 1})


@pytest.fixture(scope="module")
def mate():
    with Desktop(tray=False, mate_power=SLEEP_AFTER) as d:
        yield d


def _uid(pid):
    try:
        return os.stat(f"/proc/{pid}").st_uid
    except OSError:
        return None


def test_the_session_runs_what_it_asked_for_and_nothing_else(mate):
    d = mate
    assert_only(d, SESSION)
    [session] = [p for p in d.pids() if what(p) == "mate-session"]
    assert _uid(session) == SESSION_USER
    # It takes no logind lock, and none there blocks a suspend: mate-power-manager's is for
    # the keys and the lid, and upowerd's, once it has one, only delays a suspend.
    locks = d.logind_inhibitors()
    assert [i for i in locks if i["uid"] == SESSION_USER] == [], locks
    assert [i for i in locks if i["mode"] == "block"
            and {"sleep", "idle"} & set(i["what"].split(":"))] == [], locks
    assert "handle-power-key:handle-suspend-key:handle-lid-switch" in [
        i["what"] for i in locks], locks


def owner_pid(d, name):
    return d.bus_daemon(d.session_bus, "GetConnectionUnixProcessID", "s", name)[0]


def test_the_notification_area_hosts_an_item_and_again_after_a_restart(mate):
    d = mate
    item = StandInItem(d, sizes=(22, PANEL_SIZE))
    for restarted in (False, True):
        if restarted:
            before = d.service_pid("notification-area")
            d.stop_mate_panel()
            assert d.mate_hosts() == [] and not d.tray_owner()
            assert WATCHER not in d.bus_names(d.session_bus)
            assert d.mate_panel_window() is None
            d.start_mate_panel()
            assert d.service_pid("notification-area") != before
        area = d.service_pid("notification-area")
        # The applet's process is the watcher, the one host and the XEmbed tray.
        assert owner_pid(d, WATCHER) == area
        assert d.mate_hosts() == [area]
        assert d.sni_host_registered() and d.tray_owner()
        assert item.said() == ["registered"]
        assert d.sni_items() == [item.name + "/StatusNotifierItem"]
        # Its IconName is empty: the panel draws its pixmaps, the one as tall as itself.
        spot = d.wait_in_mate_panel(square(PANEL_SIZE))
        assert spot, "the panel never drew the item"
        x, y = spot["x"] + PANEL_SIZE // 2, spot["y"] + PANEL_SIZE // 2
        # A left click activates it (at a place of the panel's own choosing, not the
        # pointer's).
        click(d, x, y, 1)
        assert item.said()[0] == "activate"
    item.proc.stdin.close()
    item.proc.wait(timeout=10)
    assert d.wait_for(lambda: d.sni_items() == [])
    assert d.wait_for(lambda: d.find_in_mate_panel(square()) is None)
    assert d.mate_hosts() == [d.service_pid("notification-area")]


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


def test_mate_power_manager_suspends_once_the_session_is_idle_for_its_timeout(mate):
    d = mate
    touched = d.touch_x()
    assert d.wait_for(lambda: suspends_after(d, touched), IDLE_DELAY + SLEEP_AFTER + SLACK,
                      0.2), (d.suspend_jobs(), d.mate_modes())
    took = suspends_after(d, touched)[0] - touched
    # Never before the session is idle and its timeout has gone by after that; both timers
    # count whole seconds, and may go off up to one early (69.99 s seen).
    assert took >= IDLE_DELAY + SLEEP_AFTER - 1, took
    assert d.mate_session_idle()
    # The suspend runs its whole course: logind sees it through to the resume.
    assert d.wait_for(lambda: "Operation 'sleep' finished." in d.logind_log(), SLACK)
    # Then none again until the next input: its timer is armed once for each spell.
    assert not d.wait_for(lambda: len(suspends_after(d, touched)) > 1, SLEEP_AFTER + SLACK,
                          0.5), d.suspend_jobs()


def test_an_inhibitor_of_suspend_holds_it_off_and_a_timeout_after_it_goes_it_suspends(mate):
    d = mate
    bus = dbus.bus.BusConnection(d.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        manager = dbus.Interface(bus.get_object("org.gnome.SessionManager",
                                                "/org/gnome/SessionManager"),
                                 "org.gnome.SessionManager")
        cookie = manager.Inhibit("harness-app", dbus.UInt32(0), "checking the harness",
                                 dbus.UInt32(4))
        assert d.gnome_inhibitor_details() == [{"app_id": "harness-app", "xid": 0,
                                                "reason": "checking the harness", "flags": 4}]
        touched = d.touch_x()
        time.sleep(HOLD)
        assert suspends_after(d, touched) == [], d.suspend_jobs()
        # The session went idle meanwhile: the hold spanned the moment a suspend was due.
        assert d.mate_session_idle()
        released = time.monotonic()
        manager.Uninhibit(cookie)
        assert d.wait_for(lambda: d.gnome_inhibitor_details() == [], 5)
    finally:
        bus.close()
    assert d.wait_for(lambda: suspends_after(d, released), SLEEP_AFTER + SLACK, 0.2), \
        (d.suspend_jobs(), d.mate_modes())
    # Its timer counts whole seconds, and may go off up to one early.
    assert suspends_after(d, released)[0] - released >= SLEEP_AFTER - 1
    # Still nothing but the session after suspends, resumes and the panel's restart.
    assert_only(d, SESSION)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

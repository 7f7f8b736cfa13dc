"""Checks Cinnamon's session on the private desktop (desktop_cinnamon) with stand-ins of the
harness's own, so that what the e2e tests read there is known to read true: csd-power, on its
own, suspends once a spell without input, after its timeout, and not while an inhibitor holds,
and when that goes, at the first S·2^k past the idle time; cinnamon-session drops every
inhibitor of a connection that gives up a bus name; the shell's status applet draws an item and
passes back its clicks, its menu (drawn by xapp-sn-watcher) and its tooltip; the applet going,
and the shell dying, tell the watcher's clients by a property's change alone; and the session
starts nothing it did not ask for."""

import collections
import os
import subprocess
import sys
import time

import dbus
import pytest

from asked_for import assert_only, what
from checks import StandInItem, click, square
from desktop import CINNAMON, SESSION_USER, Desktop
from desktop_cinnamon import ICON_PIXELS, WATCHER_LINGERS
from desktop_panel import WATCHER, split_item

# csd-power's timeout here, seconds.
SLEEP_AFTER = 5
# How much later than due a suspend may come on a loaded machine.
SLACK = 15


def session_lock(d):
    """cinnamon-session's own logind lock, which it holds while a client inhibits suspend."""
    return [i for i in d.logind_inhibitors() if i["why"] == "user session inhibited"]


def suspends_after(d, since):
    return [t for t in d.suspend_jobs() if t > since]


def items(d):
    """The bus names of the items on the watcher's list."""
    return [split_item(i)[0] for i in d.sni_items()]


def session_manager(bus):
    return dbus.Interface(bus.get_object("org.gnome.SessionManager", "/org/gnome/SessionManager"),
                          "org.gnome.SessionManager")


def test_csd_power_suspends_once_a_spell_and_not_while_an_inhibitor_holds():
    with Desktop(tray=False, csd_power=SLEEP_AFTER) as d:
        # Two spells without input, each ended by a touch: one suspend each, its timeout (or,
        # where it armed its timer late on a loaded machine, that timer) after the touch.
        gaps = []
        for _ in range(2):
            touched = d.touch_x()
            assert d.wait_for(lambda: suspends_after(d, touched), SLEEP_AFTER + SLACK, 0.1), \
                (d.suspend_jobs(), d.csd_modes())
            gaps.append(suspends_after(d, touched)[0] - touched)
            # The resume: no more input, and no second suspend in the same spell.
            assert not d.wait_for(lambda: len(suspends_after(d, touched)) > 1,
                                  2 * SLEEP_AFTER + 1, 0.2), d.suspend_jobs()
        assert all(gap >= SLEEP_AFTER for gap in gaps) and abs(gaps[0] - gaps[1]) < 2, gaps
        assert d.csd_modes() == ["sleep", "normal", "sleep"]

        bus = dbus.bus.BusConnection(d.session_bus)
        try:
            cookie = session_manager(bus).Inhibit("harness-app", dbus.UInt32(0),
                                                  "checking the harness", dbus.UInt32(4))
            assert d.gnome_inhibited(4)
            [lock] = session_lock(d)
            assert (lock["what"], lock["mode"], lock["uid"]) == ("shutdown:sleep", "block",
                                                                 SESSION_USER)
            touched = d.touch_x()
            # Past twice its timeout, so that its timer has to be re-armed when it goes.
            assert not d.wait_for(lambda: suspends_after(d, touched), 2 * SLEEP_AFTER + 2, 0.2)
            released = time.monotonic()
            session_manager(bus).Uninhibit(cookie)
        finally:
            bus.close()
        assert d.wait_for(lambda: session_lock(d) == [], 5)
        # Re-armed at the idle time it found then, 12 s: not its timeout after the release,
        # nor at once, but at the first S·2^k 2 s past it, 20 s after the touch.
        due = d.csd_due(released - touched)
        assert due == 4 * SLEEP_AFTER
        assert d.wait_for(lambda: suspends_after(d, released), due + SLACK, 0.1), d.csd_modes()
        assert due - 0.5 <= suspends_after(d, released)[0] - touched <= due + SLACK

        # And it keeps that timer for each spell after, until an inhibitor comes or goes.
        touched = d.touch_x()
        assert d.wait_for(lambda: suspends_after(d, touched), due + SLACK, 0.1)
        assert due - 0.5 <= suspends_after(d, touched)[0] - touched <= due + SLACK


def test_cinnamon_session_drops_a_connections_inhibitors_when_it_gives_up_any_name():
    with Desktop(tray=False, csd_power=3600) as d:
        bus = dbus.bus.BusConnection(d.session_bus)
        try:
            session_manager(bus).Inhibit("harness-app", dbus.UInt32(0), "checking the harness",
                                         dbus.UInt32(4))
            other = dbus.bus.BusConnection(d.session_bus)
            session_manager(other).Inhibit("harness-other", dbus.UInt32(0),
                                           "checking the harness", dbus.UInt32(4))
            assert sorted(d.gnome_inhibitors()) == ["harness-app", "harness-other"]
            # A name that has nothing to do with the inhibitor, taken and given up: the
            # connection keeps running, and loses its inhibitor all the same.
            bus.request_name("org.lumivel.HarnessCheck")
            bus.release_name("org.lumivel.HarnessCheck")
            assert d.wait_for(lambda: d.gnome_inhibitors() == ["harness-other"], 5)
            assert d.gnome_inhibited(4) and session_lock(d)
            other.close()
            assert d.wait_for(lambda: not d.gnome_inhibited(4), 5)
            assert d.wait_for(lambda: session_lock(d) == [], 5)
        finally:
            bus.close()


def _uid(pid):
    try:
        return os.stat(f"/proc/{pid}").st_uid
    except OSError:
        return None


def assert_only_the_session(d, expected=CINNAMON):
    """Only the session's processes run, cinnamon-session and csd-power as the session's user
    and the rest as root, and nothing else is on the buses or can be started there."""
    assert_only(d, expected)
    users = {what(p): _uid(p) for p in d.pids()}
    assert {name: uid for name, uid in users.items() if uid != 0} == {
        "cinnamon-session": SESSION_USER, "csd-power": SESSION_USER}


def test_the_session_starts_nothing_it_did_not_ask_for():
    with Desktop(tray=False, csd_power=SLEEP_AFTER) as d:
        assert_only_the_session(d)
        assert d.tray_owner() == 0
        # Again after a suspend and resume, which the shell and the session hear of, and with
        # an item drawn, clicked and its menu opened.
        touched = d.touch_x()
        assert d.wait_for(lambda: suspends_after(d, touched), SLEEP_AFTER + SLACK, 0.2)
        assert d.wait_for(lambda: d.logind_log().count("Operation 'sleep' finished.") >= 1, SLACK)
        item = StandInItem(d, sizes=(ICON_PIXELS,))
        assert item.said() == ["registered"]
        spot = d.wait_in_cinnamon_panel(square(ICON_PIXELS))
        assert spot, "the applet never drew the item"
        click(d, spot["x"] + 12, spot["y"] + 12, 1)
        assert item.said()[0] == "activate"
        click(d, spot["x"] + 12, spot["y"] + 12, 3)
        assert d.wait_for(d.watcher_menu, 10)
        subprocess.run(["xdotool", "key", "Escape"], env=d.env, check=True, timeout=10)
        assert d.wait_for(lambda: d.watcher_menu() is None)
        assert_only_the_session(d, CINNAMON + collections.Counter({"stand_in_sni_item.py": 1}))


def test_the_applet_draws_an_item_and_passes_on_its_clicks_menu_and_tooltip():
    with Desktop(tray=False, csd_power=3600) as d:
        item = StandInItem(d, sizes=(ICON_PIXELS,))
        assert item.said() == ["registered"]
        assert items(d) == [item.name]
        spot = d.wait_in_cinnamon_panel(square(ICON_PIXELS))
        assert spot, "the applet never drew the item"
        assert d.find_in_cinnamon_panel(square(32)) is None
        x, y = spot["x"] + 12, spot["y"] + 12

        click(d, x, y, 1)
        said = item.said()
        assert said[0] == "activate", said

        # The watcher draws the item's menu from its dbusmenu; the last entry chosen goes
        # back to the item.
        click(d, x, y, 3)
        assert d.wait_for(d.watcher_menu, 10)
        menu = d.geometry(d.watcher_menu())
        click(d, menu["x"] + 30, menu["y"] + menu["height"] - 15, 1)
        assert item.said() == ["menu", "2"]
        assert d.wait_for(lambda: d.watcher_menu() is None)

        # What the applet shows as the tooltip follows the item's.
        assert d.status_icons()["harness item"]["TooltipText"] == "stand-in"
        for text in ("first text", "the second"):
            item.send("tooltip " + text)
            assert d.wait_for(lambda: d.status_icons()["harness item"]["TooltipText"] == text)

        item.proc.stdin.close()
        item.proc.wait(timeout=10)
        assert d.wait_for(lambda: d.sni_items() == [])
        assert d.wait_for(lambda: d.find_in_cinnamon_panel(square(ICON_PIXELS)) is None, 10)


def host_changes(log):
    """The watcher's signals about its host so far, and what its PropertiesChanged said of
    IsStatusNotifierHostRegistered."""
    return [m for _, m in log.signals() if "Host" in m]


@pytest.mark.parametrize("away", ["applet-removed", "shell-killed"])
def test_the_host_going_is_told_by_a_property_alone_and_the_watcher_quits_later(away):
    with Desktop(tray=False, csd_power=3600) as d:
        item = StandInItem(d, sizes=(ICON_PIXELS,))
        assert item.said() == ["registered"]
        assert d.wait_in_cinnamon_panel(square(ICON_PIXELS)), "the applet never drew the item"
        watcher = d.sni_watcher()["pid"]
        signals = d.sni_signals(WATCHER, interface=WATCHER)
        properties = d.sni_signals(WATCHER, interface="org.freedesktop.DBus.Properties")
        if away == "applet-removed":
            d.remove_status_applet()
        else:
            d.kill_cinnamon_shell()
        # The shell reads its settings a few seconds after they change.
        assert d.wait_for(lambda: not d.sni_host_registered(), 20)
        gone = time.monotonic()
        assert properties.count("PropertiesChanged") >= 1
        assert host_changes(signals) == []
        # The watcher stays a while, the item still on its list, and then quits (saying, as
        # it goes, that a host registered).
        assert d.sni_watcher()["pid"] == watcher and items(d) == [item.name]
        assert d.wait_watcher_gone(gone), "the watcher never quit"
        assert time.monotonic() - gone >= WATCHER_LINGERS - 2
        assert "StatusNotifierHostUnregistered" not in host_changes(signals)

        # The applet back starts a watcher anew, which takes the item and draws it.
        if away == "applet-removed":
            d.add_status_applet()
        else:
            d.start_cinnamon_shell()
        assert d.sni_watcher()["pid"] != watcher
        assert item.said() == ["registered"]
        assert d.wait_in_cinnamon_panel(square(ICON_PIXELS)), "the item was not drawn again"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

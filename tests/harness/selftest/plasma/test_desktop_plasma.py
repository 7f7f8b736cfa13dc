"""Checks KDE Plasma's parts on the private desktop (desktop_plasma) with an item of the harness's
own, so that what the e2e tests read of Lumivel there is known to read true: kded5's watcher and
what it says, Plasma's tray drawing the item and passing on its clicks, menu and tooltip,
plasmashell's panel and its restarts beside xembedsniproxy, PowerDevil's idle suspend and its
inhibitions; and that such a session starts nothing it did not ask for."""

import collections
import subprocess
import sys
import time

import dbus
import pytest

from asked_for import assert_only
from checks import TRAY_ICON, StandInItem, click, point, square, tooltip_at
from desktop import INHIBIT_DELAY, Desktop
from desktop_panel import WATCHER

# How much later than it is due a suspend may come on a loaded machine.
SLACK = 15


def test_plasmas_watcher_says_a_host_is_there_when_none_is_and_never_signals_one():
    with Desktop(tray=False, logind=False, plasma="watcher") as d:
        assert d.sni_watcher()["pid"] == d.service_pid("kded")
        log = d.sni_signals(WATCHER, interface=WATCHER)
        assert d.sni_host_registered() and d.plasma_hosts() == []
        item = StandInItem(d)
        assert item.said() == ["registered"]
        d.start_plasma("tray")
        assert d.plasma_hosts() == [d.service_pid("plasma")]
        assert d.wait_in_plasma(square()), "the tray never drew the item"
        d.stop_plasma()
        assert d.plasma_hosts() == []
        assert d.sni_host_registered()
        assert d.sni_items() == [item.name + "/StatusNotifierItem"]
        # The log hears the watcher: the item's registration is there (more than once, as
        # kded5 sends it), a host's never.
        assert d.wait_for(lambda: log.count("StatusNotifierItemRegistered") >= 1)
        assert [m for _, m in log.signals() if "Host" in m] == []


def test_plasmas_tray_draws_an_item_and_passes_on_its_clicks_menu_and_tooltip():
    with Desktop(tray=False, logind=False, plasma="tray") as d:
        item = StandInItem(d)
        assert item.said() == ["registered"]
        spot = d.wait_in_plasma(square())
        assert spot, "the tray never drew the item"
        assert d.find_in_plasma(square(32)) is None
        x, y = spot["x"] + 11, spot["y"] + 11

        click(d, x, y, 1)
        assert item.said() == ["activate", str(x), str(y)]

        # Its own rendering of the item's menu; the last entry chosen goes back to the item.
        click(d, x, y, 3)
        assert d.wait_for(d.plasma_menu, 10)
        menu = d.geometry(d.plasma_menu())
        click(d, menu["x"] + 30, menu["y"] + menu["height"] - 15, 1)
        assert item.said() == ["menu", "2"]
        assert d.wait_for(lambda: d.plasma_menu() is None)

        # The tooltip it shows follows the item's, and the same text looks the same again.
        item.send("tooltip first text")
        assert d.wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == "first text")
        first = tooltip_at(d, x, y)
        item.send("tooltip the second")
        assert d.wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == "the second")
        second = tooltip_at(d, x, y)
        item.send("tooltip first text")
        assert d.wait_for(lambda: d.sni_props(item.name)["ToolTip"][2] == "first text")
        again = tooltip_at(d, x, y)
        assert second.tobytes() != first.tobytes()
        assert (again.size, again.tobytes()) == (first.size, first.tobytes())
        point(d, 0, 0)

        item.proc.stdin.close()
        item.proc.wait(timeout=10)
        assert d.wait_for(lambda: d.sni_items() == [])
        assert d.wait_for(lambda: d.find_in_plasma(square()) is None)


def test_plasmashell_draws_items_in_its_panel_and_again_after_each_restart():
    with Desktop(tray=False, logind=False, plasma="shell", plasma_xembed=True) as d:
        panel = d.geometry(d.plasma_tray_window())
        assert (panel["y"] + panel["height"], panel["width"] > panel["height"]) == (800, True)
        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.wait_in_plasma(square()), "the panel never drew the item"
        # An XEmbed icon shows through xembedsniproxy, as an item of its own.
        d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", TRAY_ICON])
        assert d.wait_for(lambda: d.plasma_xembed_icons() == ["harnesstray"], 10)
        for _ in range(2):
            shell = d.service_pid("plasma")
            d.stop_plasma()
            assert d.plasma_hosts() == [] and d.plasma_tray_window() is None
            d.start_plasma()
            assert d.plasma_hosts() == [d.service_pid("plasma")] != [shell]
            assert d.wait_in_plasma(square()), "the panel did not draw the item again"
            assert d.plasma_xembed_icons() == ["harnesstray"]


def test_powerdevil_suspends_after_its_idle_time_and_not_while_an_inhibition_holds():
    idle = 5
    with Desktop(tray=False, logind=True, powerdevil=idle) as d:
        touched = d.touch_x()
        assert d.wait_for(lambda: len(d.suspend_jobs()) >= 2, 2 * (idle + SLACK), 0.2)
        # Never before its idle time: the first that long after the touch, the next that long
        # after the first (its resume comes after it).
        jobs = d.suspend_jobs()[:2]
        assert all(b - a >= idle for a, b in zip([touched] + jobs, jobs)), (touched, jobs)

        bus = dbus.bus.BusConnection(d.env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            pm = dbus.Interface(bus.get_object(
                "org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit"),
                "org.freedesktop.PowerManagement.Inhibit")
            taken = time.monotonic()
            pm.Inhibit("harness-app", "checking the harness")
            assert d.wait_for(d.powerdevil_inhibited, INHIBIT_DELAY + SLACK, 0.1)
            assert time.monotonic() - taken >= INHIBIT_DELAY - 0.5
            assert d.powerdevil_inhibitions() == [("harness-app", "checking the harness")]
            d.touch_x()
            before = len(d.suspend_jobs())
            time.sleep(3 * idle)
            assert len(d.suspend_jobs()) == before
        finally:
            released = time.monotonic()
            bus.close()
        # Its connection gone, the inhibition goes; the next suspend comes an idle time later.
        assert d.wait_for(lambda: not d.powerdevil_inhibited(), SLACK)
        assert d.powerdevil_inhibitions() == []
        assert d.wait_for(lambda: len(d.suspend_jobs()) > before, idle + SLACK, 0.2)
        assert d.suspend_jobs()[before] - released >= idle - 0.5


def test_a_plasma_session_starts_nothing_it_did_not_ask_for():
    with Desktop(tray=False, logind=True, plasma="shell", plasma_xembed=True,
                 powerdevil=60) as d:
        session = collections.Counter({
            "dbus-daemon": 2, "Xvfb": 1, "openbox": 1, "stand_in_systemd.py": 1,
            "systemd-logind": 1, "kactivitymanagerd": 1, "kded5": 1, "plasmashell": 1,
            "xembedsniproxy": 1, "org_kde_powerdevil": 1})
        assert_only(d, session)
        # kded5 runs no module but the watcher.
        assert d.busctl(d.session_bus, "org.kde.kded5", "/kded", "org.kde.kded5",
                        "loadedModules")[0] == ["statusnotifierwatcher"]
        # The same once the panel has drawn an item, passed on a click and opened its menu.
        item = StandInItem(d)
        assert item.said() == ["registered"]
        spot = d.wait_in_plasma(square())
        assert spot, "the panel never drew the item"
        click(d, spot["x"] + 11, spot["y"] + 11, 1)
        assert item.said()[0] == "activate"
        click(d, spot["x"] + 11, spot["y"] + 11, 3)
        assert d.wait_for(d.plasma_menu, 10)
        subprocess.run(["xdotool", "key", "Escape"], env=d.env, check=True, timeout=10)
        assert d.wait_for(lambda: d.plasma_menu() is None)
        assert_only(d, session + collections.Counter({"stand_in_sni_item.py": 1}))


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

"""Checks xfce4-panel as the desktop's StatusNotifierItem host, with an item of the harness's
own, so that what the e2e tests read of Lumivel's item is known to read true."""

import sys

import pytest
from PIL import Image

from checks import COLOUR, TRAY_ICON, StandInItem, click, square
from desktop import Desktop, pid_alive
from desktop_panel import find_picture, split_item

def managed_classes(d):
    return sorted(d.window_class(w) for w in d.client_list())


def test_the_panel_hosts_an_item_draws_it_and_passes_on_clicks_menu_and_signals():
    with Desktop(tray=False, logind=False, panel=True) as d:
        assert d.sni_host_registered()
        assert d.sni_items() == []
        # Alone, it is the XEmbed tray as well, and it asked nothing on its first start.
        assert managed_classes(d) == [("xfce4-panel", "Xfce4-panel")]
        assert d.tray_owner()
        xembed = d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", TRAY_ICON])
        assert d.wait_for(lambda: "harnesstray" in [c[0] for c in d.panel_xembed_icons()],
                          timeout=10)
        xembed.kill()
        assert d.wait_for(lambda: d.panel_xembed_icons() == [])

        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.sni_items() == [item.name + "/StatusNotifierItem"]
        assert split_item(d.sni_items()[0]) == (item.name, "/StatusNotifierItem")
        props = d.sni_props(item.name)
        assert props["Id"] == "harness-item"
        assert props["ToolTip"] == ("", [], "stand-in", "")
        assert props["Menu"] == "/MenuBar"
        assert [(w, h) for w, h, _ in props["IconPixmap"]] == [(22, 22), (32, 32)]
        # ARGB, alpha first.
        assert all(px == bytes((255,) + COLOUR) * (w * h) for w, h, px in props["IconPixmap"])
        assert [(e["label"], e["type"], e["children"]) for e in
                d.dbusmenu_layout(item.name, "/MenuBar")] == [
            ("_First Entry", "standard", []), ("", "separator", []),
            ("_Last Entry", "standard", [])]

        # The panel draws the 22 px picture; nothing else of that colour is on screen.
        spot = d.wait_in_panel(square())
        assert spot, "the panel never drew the item"
        assert d.find_in_panel(square(32)) is None
        x, y = spot["x"] + 11, spot["y"] + 11

        # A left click activates it, where the pointer is.
        click(d, x, y, 1)
        assert item.said() == ["activate", str(x), str(y)]

        # A right click opens its menu; an entry chosen there goes back to the item.
        click(d, x, y, 3)
        assert d.wait_for(d.panel_menu)
        menu = d.geometry(d.panel_menu())
        click(d, menu["x"] + 30, menu["y"] + menu["height"] - 15, 1)
        assert item.said() == ["menu", "2"]
        assert d.wait_for(lambda: d.panel_menu() is None)

        # Its signals are counted as they come.
        log = d.sni_signals(item.name)
        assert log.signals() == []
        item.send("tooltip changed once")
        assert d.wait_for(lambda: log.count("NewToolTip") == 1)
        assert d.sni_props(item.name)["ToolTip"] == ("", [], "changed once", "")
        item.send("tooltip changed twice")
        assert d.wait_for(lambda: log.count("NewToolTip") == 2)
        assert log.count("NewIcon") == 0
        times = [t for t, _ in log.signals()]
        assert times == sorted(times)

        # The item leaving takes it off the watcher's list and the panel.
        item.proc.stdin.close()
        item.proc.wait(timeout=10)
        assert d.wait_for(lambda: d.sni_items() == [])
        assert d.wait_for(lambda: d.find_in_panel(square()) is None)
        procs = d.pids()
    assert not [p for p in procs if pid_alive(p)]


def test_the_panel_beside_trayer_leaves_the_xembed_tray_to_trayer():
    with Desktop(tray=True, logind=False, panel=True) as d:
        assert d.sni_host_registered()
        d.spawn(["/usr/bin/python3", "-W", "ignore", "-c", TRAY_ICON])
        assert d.wait_for(lambda: "harnesstray" in [c[0] for c in d.tray_icons()], timeout=10)
        assert d.panel_xembed_icons() == []
        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.wait_in_panel(square())
        # And again after it restarts; it never put up a box about the tray it could not have.
        d.restart_panel()
        assert item.said() == ["registered"]
        assert d.wait_in_panel(square())
        assert "harnesstray" in [c[0] for c in d.tray_icons()]
        assert d.panel_xembed_icons() == []
        assert [c for c in managed_classes(d) if c[0] not in ("xfce4-panel", "panel")] == []


def test_the_panel_stops_and_starts_again_and_its_items_come_back():
    with Desktop(tray=False, logind=False, panel=True) as d:
        item = StandInItem(d)
        assert item.said() == ["registered"]
        assert d.wait_in_panel(square())
        for _ in range(2):
            d.stop_panel()
            assert "org.kde.StatusNotifierWatcher" not in d.bus_names(d.session_bus)
            assert d.panel_tray_windows() == []
            assert not d.tray_owner()
            assert item.proc.poll() is None
            d.start_panel()
            assert d.sni_host_registered()
            assert item.said() == ["registered"]
            assert d.sni_items() == [item.name + "/StatusNotifierItem"]
            assert d.wait_in_panel(square())


def test_find_picture_looks_at_opaque_pixels_and_takes_the_closest_place():
    shot = Image.new("RGB", (40, 30), (200, 200, 200))
    shot.paste(Image.new("RGB", (6, 6), (10, 20, 30)), (21, 9))
    shot.putpixel((23, 11), (90, 20, 30))  # one pixel far off, as a scaled picture has
    picture = Image.new("RGBA", (8, 8), (0, 0, 0, 0))
    picture.paste(Image.new("RGBA", (6, 6), (12, 18, 33, 255)), (1, 1))
    assert find_picture(shot, picture) == (20, 8)
    assert find_picture(shot, Image.new("RGBA", (6, 6), (60, 20, 30, 255))) is None
    with pytest.raises(ValueError):
        find_picture(shot, Image.new("RGBA", (6, 6), (10, 20, 30, 128)))


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

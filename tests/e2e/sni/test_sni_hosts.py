"""The tray item while StatusNotifierItem hosts come and go: the panel restarting, going with
and without another tray, coming later, and never there."""

import xml.etree.ElementTree as ET

from conftest import (Desktop, assert_back, assert_counting, assert_ended_cleanly, count_in_tray,
                      send_to_tray, start, wait_for)
from sni_item import (assert_ended_without_item, click_back_and_close, click_item, drawn,
                      open_item_menu, registered, start_with_item)


def test_a_panel_restart_puts_the_item_back_and_meanwhile_the_icon_is_in_trayer(app_factory):
    with Desktop(tray=True, logind=True, panel=True) as d:
        app, win = start_with_item(app_factory, d)
        count_in_tray(app, win)
        for _ in range(2):
            d.stop_panel()
            # trayer is still there: the window stays hidden, its icon moves to trayer.
            assert app.icon(), "the XEmbed icon never appeared in trayer"
            assert app.in_tray(win)
            d.start_panel()
            assert wait_for(lambda: registered(app), timeout=10), "not registered again"
            assert drawn(app), "the panel does not show the icon again"
            assert wait_for(lambda: app.tray_icons() == [], timeout=5)
            assert app.in_tray(win)
        click_item(app)
        assert_back(app, win)
        assert_counting(app, win)
        app.click_stop(win)
        send_to_tray(app, win)
        app.choose(open_item_menu(app), -1)
        assert_ended_without_item(app, app.wait(timeout=5))


def test_the_panel_going_with_no_other_tray_brings_the_window_to_the_taskbar(app_factory):
    with Desktop(tray=False, logind=True, panel=True) as d:
        app, win = start_with_item(app_factory, d)
        # Alone, the panel is an XEmbed tray too: the item is shown there, not an icon.
        assert drawn(app)
        assert d.panel_xembed_icons() == []
        count_in_tray(app, win)
        d.stop_panel()
        # Hidden in a tray that is gone, the window would be out of reach.
        assert wait_for(lambda: app.minimised(win), timeout=5)
        d.start_panel()
        assert wait_for(lambda: registered(app), timeout=10), "not registered again"
        assert drawn(app), "the panel does not show the icon again"
        assert d.panel_xembed_icons() == []
        app.restore_from_taskbar(win)
        assert_back(app, win)
        app.click_minimise_button(win)
        assert wait_for(lambda: app.in_tray(win), timeout=5)
        click_back_and_close(app, win)


def test_a_panel_that_comes_later_takes_the_icon_from_trayer(app_factory):
    with Desktop(tray=True, logind=True) as d:
        app, win = start(app_factory, d=d)
        assert app.icon(), "the icon never appeared in trayer"
        d.start_panel()
        assert wait_for(lambda: registered(app), timeout=10), "the item never registered"
        assert drawn(app)
        assert wait_for(lambda: app.tray_icons() == [], timeout=5)
        count_in_tray(app, win)
        click_item(app)
        assert_back(app, win)
        app.close_box(win)
        assert_ended_without_item(app, app.wait(timeout=5))


def test_without_a_watcher_nothing_of_the_item_is_on_the_bus(app_factory, desktop):
    app, win = start(app_factory, d=desktop)
    assert app.icon(), "the icon never appeared in trayer"
    names = desktop.bus_names_of(desktop.session_bus, app.pid)
    objects = {name: [node.get("name") for node in
                      ET.fromstring(desktop.introspect(desktop.session_bus, name, "/"))]
               for name in names}
    assert ({"names": [n for n in names if not n.startswith(":")], "objects": objects} ==
            {"names": [], "objects": {n: [] for n in names}})
    app.close_box(win)
    assert_ended_cleanly(app, app.wait(timeout=5))

"""Lumivel's icon as MATE's panel draws it, from the build tree and from an install. The
panel's notification area draws an item's IconName from the icon theme, or the theme's
image-missing where the theme lacks the name, and the item's pixmaps only where it has no
name: the picture on screen, not the property, tells which it drew."""

import os
import subprocess

import pytest
from PIL import Image

from conftest import EXE, App, Desktop, wait_for
from desktop_mate_panel import PANEL_SIZE
from desktop_panel import find_picture
from sni_item import APP_ID, item_name, picture, registered, theme_holds_icon

# GTK's rendering of an icon of the theme, as the panel's own GTK would draw it.
_RENDER = """
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
name, size, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
Gtk.IconTheme.get_default().load_icon(name, size, Gtk.IconLookupFlags.FORCE_SIZE).savev(
    out, "png", [], [])
"""


@pytest.fixture(scope="module")
def mate():
    # Its power manager's suspend an hour off: nothing here is about it.
    with Desktop(tray=False, mate_power=3600) as d:
        yield d


def with_data_dirs(env, share):
    env = dict(env)
    env["XDG_DATA_DIRS"] = os.pathsep.join(
        [share, env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"])
    return env


def theme_icon(name, env, tmp_path):
    """The theme's icon of that name at the panel's size, as GTK draws it with env."""
    out = str(tmp_path / f"{name}.png")
    subprocess.run(["/usr/bin/python3", "-c", _RENDER, name, str(PANEL_SIZE), out], env=env,
                   check=True, timeout=30)
    return Image.open(out).convert("RGBA")


class Installed(App):
    """A copy of the installed program, run with env."""

    def __init__(self, desktop, exe, env):
        self.d = desktop
        self.proc = desktop.spawn([exe], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self._out = None


def assert_drawn(app, want, placeholder):
    """The notification area, which holds Lumivel's item alone, draws want there and not
    the theme's placeholder."""
    d = app.d
    spot = d.wait_in_mate_panel(want)
    area = d.mate_tray_image()
    # The one item fills it, so each picture is compared with the item's place alone: the
    # placeholder, pale grey, looks much like the panel around it.
    assert area is not None and area.size == placeholder.size, area and area.size
    assert find_picture(area, placeholder) is None, "the panel shows image-missing"
    assert spot, "the panel does not show Lumivel's icon"


def test_the_panel_draws_the_icon_of_a_copy_run_from_the_build_tree(mate, tmp_path):
    d = mate
    app = App(d)
    try:
        assert app.window(timeout=30), "the main window never appeared"
        # Here the theme lacks the icon (unless the machine has Lumivel installed): no name,
        # and the panel draws the pixmaps the item sends.
        want = APP_ID if theme_holds_icon(d.env) else ""
        assert wait_for(lambda: registered(app), timeout=20), "the item never registered"
        assert d.sni_prop(item_name(app), "IconName") == want
        assert_drawn(app, picture(PANEL_SIZE), theme_icon("image-missing", d.env, tmp_path))
    finally:
        app.kill()


def test_the_panel_draws_the_installed_icon_of_an_installed_copy(mate, tmp_path):
    d = mate
    prefix = str(tmp_path / "prefix")
    subprocess.run(["cmake", "--install", os.path.dirname(EXE), "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL, timeout=120)
    share = os.path.join(prefix, "share")
    env = with_data_dirs(d.env, share)
    installed = os.path.join(share, "icons", "hicolor", f"{PANEL_SIZE}x{PANEL_SIZE}", "apps",
                             APP_ID + ".png")
    # The panel sees the installed theme too, as it does once the package is in /usr.
    d.restart_mate_panel(data_dirs=[share])
    app = Installed(d, os.path.join(prefix, "bin", "lumivel"), env)
    try:
        assert app.window(timeout=30), "the main window never appeared"
        assert wait_for(lambda: registered(app), timeout=20), "the item never registered"
        assert d.sni_prop(item_name(app), "IconName") == APP_ID
        # What the theme gives for that name is the installed picture, and that is drawn.
        assert theme_icon(APP_ID, env, tmp_path).tobytes() == \
            Image.open(installed).convert("RGBA").tobytes()
        assert_drawn(app, Image.open(installed).convert("RGBA"),
                     theme_icon("image-missing", env, tmp_path))
    finally:
        app.kill()
        d.restart_mate_panel()

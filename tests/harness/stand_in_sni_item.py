#!/usr/bin/python3
"""A StatusNotifierItem of the harness's own, with a dbusmenu, for checking an SNI host
without Lumivel. It registers with every watcher that appears and reports on stdout, one line
each: "ready", "registered", "activate X Y", "menu ID" (an entry chosen). A line on stdin,
"tooltip TEXT", changes its tooltip and sends NewToolTip.

    stand_in_sni_item.py RRGGBB [SIZE...]   an icon of one colour at each size (default 22 32)
"""

import os
import sys

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, Gio, GLib  # noqa: E402

ITEM_PATH = "/StatusNotifierItem"
MENU_PATH = "/MenuBar"
# Its menu, as a host should show it: labels with mnemonics, and a separator between.
MENU = [("_First Entry", "standard"), ("", "separator"), ("_Last Entry", "standard")]

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
  </interface>
</node>
"""


def say(*words):
    print(*words, flush=True)


class Item:
    def __init__(self, bus, rgb, sizes):
        self.bus = bus
        self.name = f"org.kde.StatusNotifierItem-{os.getpid()}-1"
        self.tooltip = "stand-in"
        argb = bytes([255]) + bytes.fromhex(rgb)  # ARGB32 in network byte order
        self.pixmaps = [(s, s, argb * (s * s)) for s in sizes]
        node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
        bus.register_object(ITEM_PATH, node.interfaces[0], self._call, self._get, None)
        self.menu = self._menu()

    def _menu(self):
        server = Dbusmenu.Server.new(MENU_PATH)
        root = Dbusmenu.Menuitem.new()
        for i, (label, kind) in enumerate(MENU):
            entry = Dbusmenu.Menuitem.new()
            if kind == "separator":
                entry.property_set(Dbusmenu.MENUITEM_PROP_TYPE, Dbusmenu.CLIENT_TYPES_SEPARATOR)
            else:
                entry.property_set(Dbusmenu.MENUITEM_PROP_LABEL, label)
                entry.connect("item-activated", lambda *_, i=i: say("menu", i))
            root.child_append(entry)
        server.set_root(root)
        return server

    def _get(self, bus, sender, path, iface, prop):
        values = {
            "Category": ("s", "ApplicationStatus"), "Id": ("s", "harness-item"),
            "Title": ("s", "Harness item"), "Status": ("s", "Active"), "WindowId": ("i", 0),
            "IconName": ("s", ""), "IconPixmap": ("a(iiay)", self.pixmaps),
            "ToolTip": ("(sa(iiay)ss)", ("", [], self.tooltip, "")),
            "ItemIsMenu": ("b", False), "Menu": ("o", MENU_PATH),
        }
        return GLib.Variant(*values[prop])

    def _call(self, bus, sender, path, iface, method, args, invocation):
        if method == "Activate":
            say("activate", *args.unpack())
        invocation.return_value(None)

    def set_tooltip(self, text):
        self.tooltip = text
        self.bus.emit_signal(None, ITEM_PATH, "org.kde.StatusNotifierItem", "NewToolTip", None)

    def register(self, *_):
        self.bus.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                      "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                      GLib.Variant("(s)", (self.name,)), None, Gio.DBusCallFlags.NONE, 5000,
                      None, self._registered)

    def _registered(self, bus, result):
        bus.call_finish(result)
        say("registered")


def main():
    rgb = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]] or [22, 32]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    item = Item(bus, rgb, sizes)
    Gio.bus_own_name_on_connection(bus, item.name, Gio.BusNameOwnerFlags.NONE, None, None)
    Gio.bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                     Gio.BusNameWatcherFlags.NONE, item.register, None)

    def on_line(stream, cond):
        line = stream.readline()
        if not line:
            loop.quit()
            return False
        cmd, _, arg = line.rstrip("\n").partition(" ")
        if cmd == "tooltip":
            item.set_tooltip(arg)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_line)
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""polkit's authority on the desktop's system bus, as a desktop user has it:
anyone may suspend, no one may override another user's block lock without a password (there
is no one to type it, so: not authorized).

    stand_in_polkit.py

It prints "ready" once it owns the name, and "check ACTION yes|no" for each question."""

import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.PolicyKit1"
PATH = "/org/freedesktop/PolicyKit1/Authority"
IFACE = "org.freedesktop.PolicyKit1.Authority"
XML = f"""<node><interface name="{IFACE}">
  <method name="CheckAuthorization">
    <arg direction="in" type="(sa{{sv}})"/><arg direction="in" type="s"/>
    <arg direction="in" type="a{{ss}}"/><arg direction="in" type="u"/>
    <arg direction="in" type="s"/><arg direction="out" type="(bba{{ss}})"/>
  </method>
  <method name="CancelCheckAuthorization"><arg direction="in" type="s"/></method>
</interface></node>"""


def main():
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def on_call(conn, sender, obj, iface, method, params, invocation):
        if method != "CheckAuthorization":
            invocation.return_value(None)
            return
        action = params.unpack()[1]
        allowed = not action.endswith("-ignore-inhibit")
        print("check", action, "yes" if allowed else "no", flush=True)
        invocation.return_value(GLib.Variant("((bba{ss}))", ((allowed, not allowed, {}),)))

    def on_bus(conn, _name):
        conn.register_object(PATH, info, on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SYSTEM, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: print("ready", flush=True),
                     lambda *_: sys.exit(f"could not own {NAME}"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

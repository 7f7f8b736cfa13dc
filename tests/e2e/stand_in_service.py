#!/usr/bin/python3
"""A keep-awake service that misbehaves, on the desktop's session bus, for the fault tests.

    stand_in_service.py NAME MODE

NAME is org.gnome.SessionManager or org.freedesktop.PowerManagement, with that service's
object and methods. MODE:
    silent       takes every call and never answers
    slow-release grants Inhibit at once, never answers the release
    grant        grants Inhibit and answers the release; SIGUSR1 gives up the name while the
                 process goes on, SIGUSR2 takes it again
    late-grant   grants Inhibit 2 s after the call, answers the release at once
    late-refuse  refuses Inhibit 2 s after the call
    refuse       refuses Inhibit at once, as denied "by the stand-in"
    drop         (org.gnome.SessionManager) grants Inhibit with a new cookie each time and
                 announces each inhibitor it adds and removes, as gnome-session does; SIGUSR1 drops them all while the name
                 stays, as cinnamon-session and mate-session do when a holder gives up any
                 name, and prints "dropped"
It prints "ready" each time it owns the name, each call it receives as "call METHOD", and each
late answer as it sends it, "answer Inhibit"."""

import signal
import sys

from gi.repository import Gio, GLib

LATE_MS = 2000

SERVICES = {
    "org.gnome.SessionManager": (
        "/org/gnome/SessionManager", "org.gnome.SessionManager", "(susu)", "Uninhibit"),
    "org.freedesktop.PowerManagement": (
        "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
        "(ss)", "UnInhibit"),
}


def interface_xml(iface, args, release, listed):
    ins = "".join(f'<arg direction="in" type="{t}"/>' for t in args.strip("()"))
    listing = ('<signal name="InhibitorAdded"><arg type="o"/></signal>'
               '<signal name="InhibitorRemoved"><arg type="o"/></signal>') if listed else ""
    return (f'<node><interface name="{iface}">'
            f'<method name="Inhibit">{ins}<arg direction="out" type="u"/></method>'
            f'<method name="{release}"><arg direction="in" type="u"/></method>'
            f'{listing}</interface></node>')


class Inhibitors:
    """The inhibitors granted in "drop" mode: cookie to object path."""

    def __init__(self, path, iface):
        self.path, self.iface = path, iface
        self.held = {}
        self.serial = 0

    def add(self, conn):
        self.serial += 1
        cookie = 1000 + self.serial
        self.held[cookie] = f"{self.path}/Inhibitor{self.serial}"
        conn.emit_signal(None, self.path, self.iface, "InhibitorAdded",
                         GLib.Variant("(o)", (self.held[cookie],)))
        return cookie

    def remove(self, conn, cookie):
        conn.emit_signal(None, self.path, self.iface, "InhibitorRemoved",
                         GLib.Variant("(o)", (self.held.pop(cookie),)))


def main(name, mode):
    path, iface, args, release = SERVICES[name]
    listed = mode == "drop"
    info = Gio.DBusNodeInfo.new_for_xml(interface_xml(iface, args, release, listed)).interfaces[0]
    unanswered = []  # kept, so that the calls stay open until we exit
    inhibitors = Inhibitors(path, iface)
    connection = []

    def answer_late(invocation):
        print("answer Inhibit", flush=True)
        if mode == "late-grant":
            invocation.return_value(GLib.Variant("(u)", (1,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused")
        return GLib.SOURCE_REMOVE

    def on_call(conn, sender, obj, iface_name, method, params, invocation):
        print("call", method, flush=True)
        if mode == "silent" or (mode == "slow-release" and method != "Inhibit"):
            unanswered.append(invocation)
        elif mode == "refuse" and method == "Inhibit":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied",
                                         "denied by the stand-in")
        elif mode.startswith("late-") and method == "Inhibit":
            GLib.timeout_add(LATE_MS, answer_late, invocation)
        elif mode == "drop" and method == "Inhibit":
            invocation.return_value(GLib.Variant("(u)", (inhibitors.add(conn),)))
        elif mode == "drop" and params.unpack()[0] not in inhibitors.held:
            invocation.return_dbus_error("org.gnome.SessionManager.GeneralError",
                                         "Unable to uninhibit: Invalid cookie")
        elif mode == "drop":
            inhibitors.remove(conn, params.unpack()[0])
            invocation.return_value(None)
        elif method == "Inhibit":
            invocation.return_value(GLib.Variant("(u)", (1,)))
        else:
            invocation.return_value(None)

    registered = []

    def on_bus(conn, _name):
        if not registered:  # the connection outlives a name given up
            registered.append(conn.register_object(path, info, on_call, None, None))
            connection.append(conn)

    def on_name(conn, _name):
        print("ready", flush=True)

    owner = []

    def on_lost(conn, _name):
        if owner:
            sys.exit(f"could not own {name}")

    def own():
        owner.append(Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE,
                                      on_bus, on_name, on_lost))
        return GLib.SOURCE_CONTINUE

    def give_up():
        Gio.bus_unown_name(owner.pop())
        print("gone", flush=True)
        return GLib.SOURCE_CONTINUE

    def drop_all():
        for cookie in list(inhibitors.held):
            inhibitors.remove(connection[0], cookie)
        print("dropped", flush=True)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1,
                         drop_all if mode == "drop" else give_up)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, own)
    own()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main(*sys.argv[1:3])

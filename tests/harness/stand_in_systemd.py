#!/usr/bin/python3
"""A stand-in for systemd's manager on the desktop's system bus: as much of it as logind and
the desktops' power managers ask for around a suspend, and nothing more. It starts nothing: a
unit job is logged, and reported done half a second later, so logind runs a whole suspend
(PrepareForSleep, the job, PrepareForSleep again) and the machine stays as it is.

    stand_in_systemd.py

It prints "ready" once it owns org.freedesktop.systemd1, then one line for each job asked for:
"StartUnit UNIT MODE T" (or StopUnit), T the call's time on the system's monotonic clock, so a
test can tell when the suspend was asked for, not only how often."""

import re
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.systemd1"
ROOT = "/org/freedesktop/systemd1"
MANAGER = "org.freedesktop.systemd1.Manager"
UNIT = "org.freedesktop.systemd1.Unit"
PROPERTIES = "org.freedesktop.DBus.Properties"
JOB_DONE_MS = 500

# What the manager says of itself. No virtualization: gsd-power would not suspend in a VM.
MANAGER_PROPERTIES = {
    "Version": "252 (stand-in)",
    "Virtualization": "",
    "Architecture": "x86-64",
    "SystemState": "running",
}


def say(*words):
    print(*words, flush=True)


def unit_path(unit):
    """The object path systemd gives a unit: every byte but letters and digits as _XX."""
    return ROOT + "/unit/" + "".join(
        c if c.isascii() and c.isalnum() else "_%02x" % ord(c) for c in unit)


def unit_name(path):
    return re.sub(r"_([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)),
                  path[len(ROOT + "/unit/"):])


class Systemd(dbus.service.FallbackObject):
    """The manager at ROOT and every unit below it: each unit is loaded and inactive."""

    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.jobs = 0

    # -- the manager

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o")
    def StartUnit(self, unit, mode):
        return self._job("StartUnit", unit, mode)

    @dbus.service.method(MANAGER, in_signature="ss", out_signature="o")
    def StopUnit(self, unit, mode):
        return self._job("StopUnit", unit, mode)

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetUnit(self, unit):
        return dbus.ObjectPath(unit_path(unit))

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def LoadUnit(self, unit):
        return dbus.ObjectPath(unit_path(unit))

    @dbus.service.method(MANAGER)
    def Subscribe(self):
        pass  # JobRemoved goes to everyone

    @dbus.service.method(MANAGER)
    def Unsubscribe(self):
        pass

    # Sent from ROOT, the manager's path.
    @dbus.service.signal(MANAGER, signature="uoss")
    def JobRemoved(self, job_id, job, unit, result):
        pass

    def _job(self, method, unit, mode):
        # Logged as the call comes, whatever becomes of it.
        say(method, unit, mode, "%.3f" % time.monotonic())
        self.jobs += 1
        job_id = self.jobs
        job = dbus.ObjectPath(f"{ROOT}/job/{job_id}")

        def done():
            self.JobRemoved(dbus.UInt32(job_id), job, unit, "done")
            return False

        GLib.timeout_add(JOB_DONE_MS, done)
        return job

    # -- properties, of the manager and of each unit

    def _properties(self, path, iface):
        if path == ROOT and iface in (MANAGER, ""):
            return dict(MANAGER_PROPERTIES)
        if path.startswith(ROOT + "/unit/") and iface in (UNIT, ""):
            unit = unit_name(path)
            return {"Id": unit, "Names": dbus.Array([unit], signature="s"),
                    "LoadState": "loaded", "ActiveState": "inactive", "SubState": "dead"}
        return {}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v",
                         path_keyword="path")
    def Get(self, iface, prop, path=ROOT):
        props = self._properties(path, iface)
        if prop not in props:
            raise dbus.exceptions.DBusException(
                f"no property {prop} on {path}",
                name="org.freedesktop.DBus.Error.UnknownProperty")
        return props[prop]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}",
                         path_keyword="path")
    def GetAll(self, iface, path=ROOT):
        return dbus.Dictionary(self._properties(path, iface), signature="sv")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    keep = Systemd(bus)  # noqa: F841 (exported for as long as the loop runs)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != \
            dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit(f"could not own {NAME}")
    say("ready")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()

"""Checks the stand-in for systemd (stand_in_systemd.py) against the real logind: a suspend
goes its whole way through logind and the stand-in, and again after it, and nothing is
suspended."""

import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import pytest
from gi.repository import GLib


from desktop import Desktop

LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1")
MANAGER = "org.freedesktop.login1.Manager"


def logind_call(d, method, *args):
    """busctl's answer to a Manager method: (whether it succeeded, what it printed)."""
    res = subprocess.run(["busctl", f"--address={d.system_bus}", "--timeout=10", "call",
                          *LOGIND, MANAGER, method, *args],
                         env=d.env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return res.returncode == 0, (res.stdout + res.stderr).strip()


# Without systemd on the bus, logind cannot tell whether suspend.target exists.
CAN_SUSPEND = [(False, (False, "Call failed: No route to host")), (True, (True, 's "yes"'))]


@pytest.mark.parametrize("systemd,answer", CAN_SUSPEND, ids=["alone", "with-stand-in"])
def test_logind_can_suspend_only_with_the_stand_in(systemd, answer):
    with Desktop(tray=False, logind=True, can_suspend=True, systemd=systemd) as d:
        assert logind_call(d, "CanSuspend") == answer
        assert d.suspend_jobs() == []


def watch(d, signals):
    """Appends (member, args, time) for each signal of logind's Manager and systemd's that
    comes while the default main context runs."""
    loop = dbus.mainloop.glib.DBusGMainLoop()
    bus = dbus.bus.BusConnection(d.system_bus, mainloop=loop)
    for iface, member in (("org.freedesktop.login1.Manager", "PrepareForSleep"),
                          ("org.freedesktop.systemd1.Manager", "JobRemoved")):
        bus.add_signal_receiver(
            lambda *args, member=member: signals.append((member, args, time.monotonic())),
            signal_name=member, dbus_interface=iface)
    return bus


def run_until(pred, timeout):
    ctx = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    while not pred() and time.monotonic() < deadline:
        ctx.iteration(False) or time.sleep(0.01)
    return pred()


def test_a_suspend_goes_through_logind_and_the_stand_in_twice():
    with Desktop(tray=False, logind=True, systemd=True) as d:
        signals = []
        bus = watch(d, signals)
        try:
            for n in (1, 2):
                asked = time.monotonic()
                # A second suspend goes only once logind has seen the first one's job done.
                assert logind_call(d, "Suspend", "b", "false") == (True, "")
                assert run_until(lambda: len(signals) == 3 * n, 10), signals
                jobs = d.suspend_jobs()
                assert len(jobs) == n
                assert asked <= jobs[-1] <= time.monotonic()
                # In the order they were sent: logind about to sleep, the job done, logind
                # awake again.
                (m1, (start,)), (m2, job), (m3, (end,)) = [s[:2] for s in signals[-3:]]
                assert (m1, start, m2, m3, end) == ("PrepareForSleep", True, "JobRemoved",
                                                    "PrepareForSleep", False)
                assert (job[2], job[3]) == ("suspend.target", "done")
        finally:
            bus.close()
        assert d.logind_log().count("Operation 'sleep' finished.") == 2


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

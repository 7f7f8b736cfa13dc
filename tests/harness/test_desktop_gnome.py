"""Checks the GNOME session of the private desktop (desktop_gnome): gsd-power, on its own,
suspends once its timeout has gone by without input, and again after each resume; and the
session starts nothing that it did not ask for, on either bus, though the machine offers
plenty to start."""

import collections
import glob
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from desktop import Desktop, DesktopError, SESSION_USER  # noqa: E402

# gsd-power's timeout here, seconds.
SLEEP_AFTER = 5
# How much later than its timeout a suspend may come on a loaded machine.
SLACK = 15


def test_gsd_power_suspends_after_its_timeout_and_again_after_each_resume():
    with Desktop(gsd_power=SLEEP_AFTER, tray=False) as d:
        touched = d.touch()
        assert d.wait_for(lambda: len(d.suspend_jobs()) >= 3,
                          3 * (SLEEP_AFTER + SLACK), 0.2), (d.suspend_jobs(), d.gsd_modes())
        jobs = d.suspend_jobs()[:3]
        # Never before its timeout: the first one that long after the touch, each next one
        # that long after the resume before it, which comes after the suspend.
        gaps = [b - a for a, b in zip([touched] + jobs, jobs)]
        assert all(gap >= SLEEP_AFTER for gap in gaps), gaps
        # Back to normal after each resume, idle time counted again from zero.
        assert d.gsd_modes()[:5] == ["sleep", "normal", "sleep", "normal", "sleep"]
        assert d.logind_log().count("Operation 'sleep' finished.") >= 2


def _what(pid):
    """What a process is: its program's name, or the harness's script it runs."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = [a.decode() for a in f.read().split(b"\0") if a]
    except OSError:
        return None
    if not argv:
        return None
    if os.path.basename(argv[0]).startswith("python") and len(argv) > 1:
        return os.path.basename(argv[1])
    return os.path.basename(argv[0])


def _uid(pid):
    try:
        return os.stat(f"/proc/{pid}").st_uid
    except OSError:
        return None


def processes(d):
    return collections.Counter(w for w in map(_what, d.pids()) if w)


# Every process of the session: the two buses, the shell with its Xwayland, the stand-ins for
# systemd and polkit, logind, gnome-session and gsd-power. No accessibility bus, no input
# method's bus, no notification server, no keyring, nothing started on demand.
SESSION = collections.Counter({
    "dbus-daemon": 2, "gnome-shell": 1, "Xwayland": 1, "stand_in_systemd.py": 1,
    "stand_in_polkit.py": 1, "systemd-logind": 1, "gnome-session-binary": 1, "gsd-power": 1})


def _activatable_on_the_machine(folders):
    """The names the machine's own D-Bus service files offer to start."""
    names = set()
    for folder in folders:
        for path in glob.glob(os.path.join(folder, "*.service")):
            with open(path, errors="replace") as f:
                names.update(line.split("=", 1)[1].strip() for line in f
                             if line.startswith("Name="))
    return names


SERVICE_FOLDERS = {
    "session": ["/usr/share/dbus-1/services", "/usr/local/share/dbus-1/services"],
    "system": ["/usr/share/dbus-1/system-services", "/lib/dbus-1/system-services"],
}


def assert_only_the_session(d):
    """Only the session's processes run, and every name on both buses is theirs; whatever
    the machine could start, asking for it here starts nothing."""
    # An X client, so that the shell's Xwayland is there whether or not it started it at once.
    subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=d.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    assert processes(d) == SESSION
    # gnome-session as the session's user; the rest as root.
    [session] = [p for p in d.pids() if _what(p) == "gnome-session-binary"]
    assert _uid(session) == SESSION_USER
    mine = set(d.pids())
    for kind, bus in (("session", d.session_bus), ("system", d.system_bus)):
        assert d._bus_daemon(bus, "ListActivatableNames")[0] == ["org.freedesktop.DBus"]
        owned = set(d.bus_names(bus))
        for name in owned - {"org.freedesktop.DBus"}:
            try:
                owner = d._bus_daemon(bus, "GetConnectionUnixProcessID", "s", name)[0]
            except DesktopError:
                continue  # gone since the list was made (busctl's own name, for one)
            assert owner in mine, (kind, name, _what(owner))
        # Refused at once: an activatable notification server, say, would make a call to it
        # hang until the server came up or the call timed out, instead.
        for name in sorted(_activatable_on_the_machine(SERVICE_FOLDERS[kind]) - owned):
            with pytest.raises(DesktopError, match="ServiceUnknown|not provided"):
                d._bus_daemon(bus, "StartServiceByName", "su", name, "0")
    assert processes(d) == SESSION


def test_the_session_starts_nothing_it_did_not_ask_for():
    with Desktop(gsd_power=SLEEP_AFTER, tray=True) as d:
        assert_only_the_session(d)
        # Again after gsd-power has warned of a suspend (a notification), suspended and
        # resumed, which the shell and gnome-session hear of.
        before = len(d.suspend_jobs())
        d.touch()
        assert d.wait_for(lambda: len(d.suspend_jobs()) > before, SLEEP_AFTER + SLACK, 0.2)
        assert d.wait_for(lambda: d.gsd_modes()[-1:] == ["normal"], SLACK)
        assert_only_the_session(d)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

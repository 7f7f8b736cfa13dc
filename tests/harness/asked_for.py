"""Whether a desktop of the harness runs only what its test asked for: no process that one of
its programs started for itself (an accessibility bus, a session's own bus, a helper) and no
name on either bus that is not theirs; and though the machine's own D-Bus service files offer
plenty to start, asking for any of it here starts nothing."""

import collections
import glob
import os

import pytest

from desktop_processes import DesktopError


def what(pid):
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


def processes(d):
    """How many of each process the desktop runs now."""
    return collections.Counter(w for w in map(what, d.pids()) if w)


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


def assert_only(d, expected):
    """The desktop runs the processes counted in expected and nothing else, and every name on
    both buses is theirs; whatever the machine could start, asking for it here starts
    nothing."""
    assert processes(d) == expected
    mine = set(d.pids())
    for kind, bus in (("session", d.session_bus), ("system", d.system_bus)):
        assert d.bus_daemon(bus, "ListActivatableNames")[0] == ["org.freedesktop.DBus"]
        owned = set(d.bus_names(bus))
        for name in owned - {"org.freedesktop.DBus"}:
            try:
                owner = d.bus_daemon(bus, "GetConnectionUnixProcessID", "s", name)[0]
            except DesktopError:
                continue  # gone since the list was made (busctl's own name, for one)
            assert owner in mine, (kind, name, what(owner))
        # Refused at once: an activatable notification server, say, would make a call to it
        # hang until the server came up or the call timed out, instead.
        for name in sorted(_activatable_on_the_machine(SERVICE_FOLDERS[kind]) - owned):
            with pytest.raises(DesktopError, match="ServiceUnknown|not provided"):
                d.bus_daemon(bus, "StartServiceByName", "su", name, "0")
    assert processes(d) == expected

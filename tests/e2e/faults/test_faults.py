"""What goes wrong around the program: no D-Bus, the X server going, kill -9 at any moment,
and what it lets in from outside (bus names, objects, sockets, files)."""

import os
import random
import re
import signal
import subprocess
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

import pytest

from conftest import (EXE, Desktop, assert_ended_cleanly, assert_ends_on_time, count_in_tray,
                      own_logind_locks, running_copies, set_seconds, start, start_counting,
                      start_with_icon, wait_for)

ERROR_TITLE = "Lumivel Error"
ERROR_TEXT = "Error preventing system suspend!"


# -- no D-Bus at all

def no_dbus_env(d):
    """No session bus to be found and a system bus address that leads nowhere.

    The system bus address is never left unset: GLib would take the machine's own. With no
    session address GLib tries $XDG_RUNTIME_DIR/bus, then runs dbus-launch to start a bus; a
    dbus-launch of our own that says no, first on PATH, makes sure none is started here
    whether or not dbus-x11 is installed, and notes each call."""
    root = tempfile.mkdtemp(prefix="no-dbus-", dir=d.tmp)
    run = os.path.join(root, "run")
    bindir = os.path.join(root, "bin")
    os.makedirs(run, mode=0o700)
    os.makedirs(bindir)
    calls = os.path.join(root, "dbus-launch.calls")
    launcher = os.path.join(bindir, "dbus-launch")
    with open(launcher, "w") as f:
        f.write(f"#!/bin/sh\necho \"$@\" >> '{calls}'\nexit 1\n")
    os.chmod(launcher, 0o755)
    env = dict(d.env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["XDG_RUNTIME_DIR"] = run
    env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={root}/no-such-socket"
    env["PATH"] = bindir + os.pathsep + env["PATH"]
    return env, calls


def test_without_any_bus_one_error_box_after_the_window_then_the_countdown_still_ends_it(
        desktop, app_factory):
    env, _ = no_dbus_env(desktop)
    app, win = start(app_factory, env=env)
    box = app.window(ERROR_TITLE)
    assert box, "no error box"
    assert app.windows(ERROR_TITLE) == [box]
    # The window manager lists windows in the order they were first mapped.
    clients = desktop.client_list()
    assert clients.index(win) < clients.index(box), "the box came before the main window"
    # Tab moves the focus to the message, which selects it, so the text is in PRIMARY.
    app.key(box, "Tab")
    assert wait_for(lambda: desktop.selection_text("PRIMARY") == ERROR_TEXT, timeout=5), \
        desktop.selection_text("PRIMARY")
    app.key(box, "Escape")
    assert wait_for(lambda: not app.windows(ERROR_TITLE), timeout=5)
    assert app.windows("Lumivel") == [win]
    assert wait_for(lambda: len(app.tray_icons()) == 1)

    set_seconds(app, win, 2)
    started = start_counting(app, win)
    boxes = set()

    def ended():
        boxes.update(app.windows(ERROR_TITLE))
        return app.ended()

    wait_for(ended, timeout=2 + 1 + 5, interval=0.1)
    assert boxes == set(), "a second error box appeared"
    assert_ends_on_time(app, 2, started)


# GLib would otherwise run dbus-launch, which starts a session bus that outlives the program
# wherever dbus-x11 is installed.
def test_without_a_session_bus_none_is_started_for_it(desktop, app_factory):
    env, calls = no_dbus_env(desktop)
    app, win = start(app_factory, env=env)
    assert app.window(ERROR_TITLE), "no error box"
    assert not os.path.exists(calls), open(calls).read()


# -- the X server goes away

@pytest.mark.parametrize("where", ["shown", "counting in the tray"])
def test_when_the_x_server_goes_the_program_ends_and_its_lock_goes_with_it(app_factory, where):
    with Desktop(tray=True, logind=True) as d:
        app, win = start_with_icon(app_factory, d=d)
        if where != "shown":
            count_in_tray(app, win)
        d.stop_xvfb()
        # GTK ends a program that has lost its display with exit(1).
        assert app.wait(timeout=10) == 1
        assert d.service_pid("logind"), "logind went with the X server"
        assert wait_for(lambda: own_logind_locks(d, app.pid) == [], timeout=5)
        assert running_copies(d) == []


# -- kill -9 at any moment of start-up

def holds_lock_fd(pid):
    # logind's lock is one end of a FIFO under /run/systemd/inhibit.
    fds = f"/proc/{pid}/fd"
    for fd in os.listdir(fds):
        try:
            target = os.readlink(os.path.join(fds, fd))
        except OSError:
            continue
        if target.startswith("/run/systemd/inhibit/") and target.endswith(".ref"):
            return True
    return False


def stopped(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat", "rb") as f:
                data = f.read()
        except OSError:
            continue
        if data[data.rfind(b")") + 2:].split()[0] not in (b"T", b"t"):
            return False
    return True


def phase(d, pid):
    """Where start-up of a stopped process has got to, (lock held, window managed, icon
    embedded) or (lock held, GRABBED), and the thread that looks at the X side."""
    # GTK grabs the X server for a moment while it looks for the tray; stopped inside such a
    # grab, the process keeps every other client waiting, so the look at the X side may
    # only finish once the kill has released it.
    found = []
    look = threading.Thread(target=lambda: found.append(d.windows_of(pid)), daemon=True)
    look.start()
    look.join(1.0)
    if not found:
        return (holds_lock_fd(pid), GRABBED), look
    managed, embedded = found[0]
    return (holds_lock_fd(pid), bool(managed), bool(embedded)), look


GRABBED = "X server grabbed"
PHASE_NAMES = {
    (False, GRABBED): "X server grabbed, before the lock",
    (True, GRABBED): "X server grabbed, lock held",
    (False, False, False): "before the lock",
    (False, False, True): "icon, before the lock",
    (False, True, False): "window, before the lock and the icon",
    (False, True, True): "window and icon, before the lock",
    (True, False, False): "lock, no window, no icon",
    (True, False, True): "lock and icon, no window",
    (True, True, False): "lock and window, no icon",
    (True, True, True): "lock, window and icon",
}


# Start-up takes 150 to 250 ms here (the icon, then the lock and the window): the kills are
# spread over its first 300 ms, some come later, up to 1 s, and the settled ones (None) wait
# for everything to be up first.
KILL_DELAYS = ([i * 0.0037 for i in range(80)] + [0.3 + i * 0.075 for i in range(10)]
               + [None] * 10)


def test_kill_9_at_any_moment_of_start_up_leaves_nothing_behind(desktop, app_factory):
    delays = list(KILL_DELAYS)
    random.Random(9).shuffle(delays)
    pids, phases = [], {}
    for delay in delays:
        proc = desktop.spawn([EXE], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        pids.append(proc.pid)
        if delay is None:
            assert wait_for(lambda: desktop.windows_of(proc.pid)[0]
                            and desktop.windows_of(proc.pid)[1] and holds_lock_fd(proc.pid)), \
                "start-up never finished"
        else:
            time.sleep(delay)
        # Stopped first, so what it had got to can be looked at before the kill lands.
        os.kill(proc.pid, signal.SIGSTOP)
        assert wait_for(lambda: stopped(proc.pid), timeout=5)
        seen, look = phase(desktop, proc.pid)
        os.kill(proc.pid, signal.SIGKILL)
        assert proc.wait(timeout=10) == -signal.SIGKILL
        look.join(10)
        assert not look.is_alive(), "the X server stayed grabbed after the kill"
        phases[seen] = phases.get(seen, 0) + 1

    report = {PHASE_NAMES.get(p, str(p)): n for p, n in phases.items()}
    print("\nkills by phase over %d cycles: %s" % (len(delays), report))
    # The window does not wait for the request, so it may show first; every phase is one
    # start-up can be in.
    assert all(p in PHASE_NAMES for p in phases), report
    assert phases.get((False, False, False)) and phases.get((True, True, True)), report

    killed = set(pids)
    assert wait_for(lambda: not [i for i in desktop.logind_inhibitors() if i["pid"] in killed],
                    timeout=5), [i for i in desktop.logind_inhibitors() if i["pid"] in killed]
    assert running_copies(desktop) == []
    assert [p for p in pids if os.path.exists(f"/proc/{p}")] == []
    assert wait_for(lambda: not [c for c in desktop.tray_icons() if c[0] == "lumivel"],
                    timeout=3)
    # And logind still grants a lock to the next copy.
    app, win = start_with_icon(app_factory)
    app.close_box(win)
    assert_ended_cleanly(app, app.wait())


# -- nothing let in: bus names and objects

# What GDBus answers at any path by itself; some GLib versions list these at "/", 2.74 none.
STANDARD_INTERFACES = {"org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Introspectable",
                       "org.freedesktop.DBus.Properties"}


@pytest.fixture(scope="module")
def xfce_desktop():
    """The power manager holds the request, on the session bus."""
    with Desktop(tray=True, logind=True, xfce=True) as d:
        yield d


@pytest.mark.parametrize("where", ["shown", "counting in the tray"])
@pytest.mark.parametrize("holder", ["logind", "xfce"])
def test_it_owns_no_bus_name_but_its_own_and_exports_no_object(
        desktop, xfce_desktop, app_factory, holder, where):
    d = xfce_desktop if holder == "xfce" else desktop
    app, win = start(app_factory, d=d)
    if holder == "xfce":
        assert wait_for(lambda: "Lumivel" in d.xfce_inhibitors())
    else:
        assert wait_for(lambda: own_logind_locks(d, app.pid))
    assert app.icon(), "the icon never appeared in the tray"
    if where != "shown":
        count_in_tray(app, win)
    connections = 0
    # On the session bus the tray item's connection and the request's own; on the system bus
    # one. On none a well-known name.
    for bus, most in ((d.session_bus, 2), (d.system_bus, 1)):
        names = d.bus_names_of(bus, app.pid)
        assert len(names) <= most and all(n.startswith(":") for n in names), (bus, names)
        for name in names:
            connections += 1
            node = ET.fromstring(d.introspect(bus, name, "/"))
            interfaces = {i.get("name") for i in node.findall("interface")}
            assert interfaces <= STANDARD_INTERFACES, (bus, interfaces)
            # Any object registered anywhere would show here as a child of "/".
            assert node.findall("node") == [], (bus, ET.tostring(node))
    # It stays on both buses, whichever holds the request, to watch the services' names: so
    # the look above saw all three connections.
    assert connections == 3
    app.signal(signal.SIGTERM)
    assert_ended_cleanly(app, app.wait())


# -- nothing let in: sockets and files, seen by strace

STRACE_CALL = re.compile(r"^(\d+)\s+(\w+)\((.*?)(?:\) += |\s*<unfinished \.\.\.>)")
OPEN_FLAGS = re.compile(r"\bO_[A-Z]+\b")


def strace_calls(path):
    """(syscall, arguments) of every call strace saw begin, across all threads."""
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            m = STRACE_CALL.match(line)
            if m:
                out.append((m.group(2), m.group(3)))
    return out


def writable_open(args):
    flags = set(OPEN_FLAGS.findall(args.split(", ", 2)[2] if args.count(", ") >= 2 else ""))
    return bool(flags & {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND", "O_TMPFILE"})


def open_path(args):
    m = re.search(r'"((?:[^"\\]|\\.)*)"', args)
    return m.group(1) if m else args


@pytest.mark.skipif(bool(os.environ.get("LUMIVEL_SANITIZED")),
                    reason="LeakSanitizer does not run under ptrace")
def test_a_whole_session_opens_only_its_three_sockets_and_writes_no_file(desktop, app_factory):
    log = os.path.join(desktop.tmp, "logs", "lumivel.strace")
    app = app_factory(wrapper=["strace", "-f", "-qq", "-s", "16", "-e", "trace=network,openat",
                               "-o", log])
    # Traced, start-up is slower on a busy machine.
    win = app.window(timeout=30)
    assert win, "the main window never appeared"
    assert wait_for(lambda: own_logind_locks(desktop, app.pid))
    assert app.icon(), "the icon never appeared in the tray"
    set_seconds(app, win, 1)
    start_counting(app, win)
    # strace ends with the traced program's status.
    assert_ended_cleanly(app, app.wait(timeout=15))
    calls = strace_calls(log)
    assert calls, "strace saw nothing"

    sockets = [a for c, a in calls if c in ("socket", "socketpair")]
    # Only local sockets: the X server, the two buses. No exception was needed here: GTK,
    # GLib and fontconfig open no AF_INET, AF_INET6 or AF_NETLINK socket for this program.
    assert sockets and all(a.startswith("AF_UNIX,") for a in sockets), sockets

    display = desktop.display.lstrip(":").split(".")[0]
    x_socket = f"/tmp/.X11-unix/X{display}"
    allowed = {x_socket, "@" + x_socket, desktop.session_bus.split("=", 1)[1],
               desktop.system_bus.split("=", 1)[1]}
    connects = [re.search(r'sun_path=("?)(@?"?)([^"}]*)', a) for c, a in calls if c == "connect"]
    peers = {("@" if m.group(2).startswith("@") else "") + m.group(3) if m else None
             for m in connects}
    assert peers and peers <= allowed, peers
    # The system bus is where logind's lock came from.
    assert desktop.system_bus.split("=", 1)[1] in peers

    assert [c for c, _ in calls if c in ("bind", "listen", "accept", "accept4")] == []

    # Writable opens allowed: fontconfig writes its per-user cache (under the desktop's
    # private XDG_CACHE_HOME) when the system's caches miss a font folder. None was needed
    # on Debian 12 with its caches up to date.
    cache = os.path.join(desktop.env["XDG_CACHE_HOME"], "fontconfig") + "/"
    writes = [open_path(a) for c, a in calls if c == "openat" and writable_open(a)]
    assert [p for p in writes if not p.startswith(cache)] == [], writes
    opens = [a for c, a in calls if c == "openat"]
    print("\nstrace: %d sockets %s, connects to %s, %d opens, writable: %s"
          % (len(sockets), sorted(set(s.split(",")[0] for s in sockets)), sorted(peers),
             len(opens), writes))

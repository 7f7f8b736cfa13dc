"""What the benchmark watches: a program's processes in /proc, its window and tray icon on the
private desktop, its lock in logind."""

import os
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

START_TIMEOUT = 15.0


# ------------------------------------------------------------------ what /proc says

def tree(pid):
    """pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    out, stack = [], [pid]
    while stack:
        p = stack.pop()
        out.append(p)
        stack.extend(children.get(p, []))
    return out


def threads(pids):
    """{(pid, tid): (CPU time in ns, voluntary context switches)} over the processes."""
    out = {}
    for p in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % p)
        except OSError:
            continue
        for t in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (p, t)) as f:
                    cpu = int(f.read().split()[0])
                with open("/proc/%d/task/%s/status" % (p, t)) as f:
                    switches = next(int(line.split()[1]) for line in f
                                    if line.startswith("voluntary_ctxt_switches:"))
            except (OSError, ValueError, IndexError, StopIteration):
                continue
            out[(p, t)] = (cpu, switches)
    return out


def usage_between(before, after):
    """(CPU ns, wakeups) between two threads() readings. A thread that ended in between
    (GLib ends idle pool threads) counts as having done nothing after the first reading."""
    cpu = switches = 0
    for key, (c1, s1) in after.items():
        c0, s0 = before.get(key, (0, 0))
        cpu += c1 - c0
        switches += s1 - s0
    return cpu, switches


def memory(pids):
    """(RSS, PSS) in kB, summed over the processes."""
    rss = pss = 0
    for p in pids:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


# ------------------------------------------------------------------ the desktop, seen quickly

class Watch:
    """One X connection and one system-bus connection, for polling without spawning tools."""

    def __init__(self, desktop, sni=False):
        self.d = desktop
        self.sni = sni
        # Under Wine there is no logind to ask.
        self.logind = desktop.want["logind"]
        self.x = desktop.x_connection()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(desktop.system_bus, flags, None, None)
        self.session = Gio.DBusConnection.new_for_address_sync(desktop.session_bus, flags, None,
                                                               None)
        self._hosts = []

    def close(self):
        self.x.__exit__()
        self.bus.close_sync(None)
        self.session.close_sync(None)

    def window(self, pid):
        """A window the window manager manages for pid, or None."""
        for w in self.x.windows(self.x.root(), "_NET_CLIENT_LIST"):
            fmt, items = self.x.prop(w, "_NET_WM_PID")
            if fmt == 32 and items and items[0] == pid:
                return w
        return None

    def tray_icon(self, pid):
        """Whether an icon of pid's sits in the tray."""
        return (self.sni and self.sni_item(pid)) or self.embedded(pid)

    def hosts(self):
        """The tray host's windows: trayer's panel, or xfce4-panel's. Found once, as a walk of
        the whole tree takes tens of ms, and the host stays for the whole run."""
        if not self._hosts:
            stack = [self.x.root()]
            while stack:
                w = stack.pop()
                cls = self.x.wm_class(w) or ("", "")
                if (cls[0] == "xfce4-panel") if self.sni else (cls[0] == "panel" and
                                                               cls[1].lower() == "trayer"):
                    self._hosts.append(w)
                else:
                    stack.extend(self.x.children(w))
        return self._hosts

    def embedded(self, pid):
        """Whether an XEmbed icon of pid's is docked in the tray host."""
        stack = [c for host in self.hosts() for c in self.x.children(host)]
        while stack:
            w = stack.pop()
            fmt, items = self.x.prop(w, "_NET_WM_PID")
            if fmt == 32 and items and items[0] == pid:
                return True
            stack.extend(self.x.children(w))
        return False

    def managed(self, instance, title=None):
        """A window the window manager manages whose WM_CLASS instance (and title, if given)
        is this, or None."""
        for w in self.x.windows(self.x.root(), "_NET_CLIENT_LIST"):
            if (self.x.wm_class(w) or ("",))[0] != instance:
                continue
            if title is None or self.x.prop(w, "_NET_WM_NAME")[1] == title.encode():
                return w
        return None

    def sni_item(self, pid):
        """Whether the watcher lists an item of pid's (their bus names carry the pid)."""
        reply = self.session.call_sync(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
            "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                  "RegisteredStatusNotifierItems")),
            GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 3000, None)
        prefix = "org.kde.StatusNotifierItem-%d-" % pid
        return any(item.startswith(prefix) for item in reply.unpack()[0])

    def locks(self, pids):
        reply = self.bus.call_sync(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "ListInhibitors", None, GLib.VariantType("(a(ssssuu))"), Gio.DBusCallFlags.NONE,
            3000, None)
        return [row for row in reply.unpack()[0] if row[5] in pids]

"""What the benchmark watches: a program's processes in /proc, its window and tray icon on the
private desktop, its lock in logind; and one launch of it, watched from exec on."""

import os
import signal
import subprocess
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
        self.x = desktop._x()
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(desktop.system_bus, flags, None, None)
        self.session = Gio.DBusConnection.new_for_address_sync(desktop.session_bus, flags, None,
                                                               None)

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
        if self.sni:
            return self.sni_item(pid) or self.embedded_in_panel(pid)
        for w, _ in self.d.tray_icon_windows(self.x):
            fmt, items = self.x.prop(w, "_NET_WM_PID")
            if fmt == 32 and items and items[0] == pid:
                return True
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

    def embedded_in_panel(self, pid):
        """Whether an XEmbed icon of pid's is docked in the panel."""
        stack, inside = [self.x.root()], []
        while stack:
            w = stack.pop()
            if (self.x.wm_class(w) or ("",))[0] == "xfce4-panel":
                inside.extend(self.x.children(w))
            else:
                stack.extend(self.x.children(w))
        while inside:
            w = inside.pop()
            fmt, items = self.x.prop(w, "_NET_WM_PID")
            if fmt == 32 and items and items[0] == pid:
                return True
            inside.extend(self.x.children(w))
        return False

    def locks(self, pids):
        reply = self.bus.call_sync(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "ListInhibitors", None, GLib.VariantType("(a(ssssuu))"), Gio.DBusCallFlags.NONE,
            3000, None)
        return [row for row in reply.unpack()[0] if row[5] in pids]


# ------------------------------------------------------------------ one launch

class Program:
    def __init__(self, name, argv, window, tray, request, counting):
        self.name, self.argv = name, argv
        self.has_window, self.tray, self.request, self.counting = window, tray, request, counting


class Run:
    """One launch of a program, watched from exec on."""

    def __init__(self, desktop, watch, program, env=None):
        self.d, self.w, self.p = desktop, watch, program
        self.t0 = time.monotonic()
        self.proc = self.spawn(env)
        # The process whose window, icon, memory and time are the program's.
        self.pid = self.proc.pid
        self.win = None

    def spawn(self, env):
        return self.d.spawn(self.p.argv, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def pids(self):
        """The processes that count as the program: it and its children."""
        return tree(self.pid)

    def find_window(self):
        return self.w.window(self.pid)

    def tray_shown(self):
        return self.w.tray_icon(self.pid)

    def startup(self):
        """ms from exec to the window mapped, the icon embedded and the request held."""
        want = {"window": self.p.has_window, "tray": bool(self.p.tray),
                "request": self.p.request}
        seen = {}
        while any(want[k] and k not in seen for k in want):
            now = time.monotonic()
            if now - self.t0 > START_TIMEOUT or self.proc.poll() is not None:
                raise RuntimeError("%s did not come up: %s" % (self.p.name, seen))
            if want["window"] and "window" not in seen:
                self.win = self.find_window()
                if self.win:
                    seen["window"] = now
            if want["tray"] and "tray" not in seen and self.tray_shown():
                seen["tray"] = now
            if want["request"] and "request" not in seen and self.w.locks(self.pids()):
                seen["request"] = now
            time.sleep(0.002)
        return {k: round((v - self.t0) * 1000, 1) for k, v in seen.items()}

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], env=self.d.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10)

    def keys(self, *keys):
        self.xdo("windowactivate", "--sync", str(self.win))
        if keys:
            self.xdo("key", "--delay", "30", *keys)

    def to_tray(self):
        self.xdo("windowminimize", "--sync", str(self.win))

    def count(self, seconds):
        """Sets the time with the keyboard, as a person would, and presses Start; returns
        the moment the Start key was sent."""
        h, m, s = seconds // 3600, seconds // 60 % 60, seconds % 60
        fields = []
        for v in (0, h, m, s):
            fields += ["ctrl+a", *str(v), "Tab"]
        # Days, Hours, Minutes, Seconds, then the Start button.
        self.keys(*fields)
        return self.press("space")

    def press(self, key):
        """Sends one key to the window, which has the focus; returns when it was sent."""
        sent = time.monotonic()
        self.xdo("key", key)
        return sent

    def sample(self, seconds):
        """CPU ms and wakeups per minute over the next seconds."""
        before = threads(self.pids())
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu, switches = usage_between(before, threads(self.pids()))
        minutes = (time.monotonic() - t0) / 60
        return cpu / 1e6 / minutes, switches / minutes

    def keep_memory(self, figures):
        """RSS and PSS 3 s after start, into figures; returns the RSS."""
        time.sleep(max(0.0, 3.0 - (time.monotonic() - self.t0)))
        rss, pss = memory(self.pids())
        figures["rss_kb"].append(rss)
        figures["pss_kb"].append(pss)
        return rss

    def keep_usage(self, figures, state, settle, window):
        """CPU and wakeups per minute in a state ("idle", "counting") once it has settled."""
        time.sleep(settle)
        cpu, wakeups = self.sample(window)
        figures[state + "_cpu_ms_per_min"].append(round(cpu, 2))
        figures[state + "_wakeups_per_min"].append(round(wakeups, 1))

    def keep_counting_usage(self, figures, settle, window):
        """Counts down from a day, and CPU and wakeups meanwhile."""
        self.startup()
        self.count(86400 - 1)
        self.keep_usage(figures, "counting", settle, window)

    def end(self):
        """ms from SIGTERM to the process gone and its request released."""
        pids = self.pids()
        t0 = time.monotonic()
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)
        while self.p.request and self.w.locks(pids):
            if time.monotonic() - t0 > 10:
                raise RuntimeError("%s left its lock behind" % self.p.name)
            time.sleep(0.001)
        return round((time.monotonic() - t0) * 1000, 1)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

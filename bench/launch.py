"""One launch of a program, watched from exec on: when its window, icon and request come,
what it costs, and a person's keys to it."""

import os
import signal
import subprocess
import time

from watch import START_TIMEOUT, memory, threads, tree, usage_between

# How often a launch's lock is looked for in logind.
LOCK_INTERVAL = 0.01


def turn(programs, i):
    """The order of round i. A launch may find caches warm from the one before it, so over
    len(programs) rounds each program comes first once and, for an even number of them, right
    after each other program once (a Williams square): a plain rotation of four had the floor
    follow Lumivel three times in four."""
    n = len(programs)
    first = [0] + [(k + 1) // 2 if k % 2 else n - k // 2 for k in range(1, n)]
    return [programs[(k + i) % n] for k in first]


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
        """ms from exec to the window mapped, the icon embedded and the request held; each is
        the moment just before the look that found it."""
        want = {"window": self.p.has_window, "tray": bool(self.p.tray),
                "request": self.p.request}
        seen = {}
        asked = 0.0
        while any(want[k] and k not in seen for k in want):
            now = time.monotonic()
            if now - self.t0 > START_TIMEOUT or self.proc.poll() is not None:
                raise RuntimeError("%s did not come up: %s" % (self.p.name, seen))
            if want["window"] and "window" not in seen:
                self.win = self.find_window()
                if self.win:
                    seen["window"] = now
            now = time.monotonic()
            if want["tray"] and "tray" not in seen and self.tray_shown():
                seen["tray"] = now
            # logind is asked less often: a call to it takes about a millisecond, and asked
            # without a pause it and the bus would take a core from the program they watch.
            # Where it runs, it is asked while any program starts, with a request or without,
            # so that the looks weigh the same on each.
            now = time.monotonic()
            if self.w.logind and "request" not in seen and now - asked >= LOCK_INTERVAL:
                asked = now
                if self.w.locks([self.pid]) and want["request"]:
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

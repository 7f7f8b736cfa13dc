"""The benchmark under Wine: lumivel.exe beside floor.exe, the same toolkit floor cross-built,
on the private desktop (Xvfb, openbox), taking turns as on Linux.

Wine's absolute times are Wine's; the ratios to the floor are what count."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time

from desktop import Desktop
from desktop_wine import Wine, pe_arch
from launch import Program, Run, turn
from linkmap import composition
from report import cell, heading, load, log, machine, ratio, summary
from watch import Watch

PROGRAMS = ("lumivel", "floor")
FIGURES = ("startup_window_ms", "startup_tray_ms", "rss_kb", "pss_kb",
           "idle_cpu_ms_per_min", "idle_wakeups_per_min", "idle_sleeps_per_min",
           "counting_cpu_ms_per_min", "counting_wakeups_per_min", "counting_sleeps_per_min",
           "exe_bytes")
LABELS = {
    "startup_window_ms": "start-up: window mapped (ms)",
    "startup_tray_ms": "start-up: icon in Wine's notification area (ms)",
    "rss_kb": "the Wine process's RSS 3 s after start (kB)",
    "pss_kb": "the Wine process's PSS 3 s after start (kB)",
    "idle_cpu_ms_per_min": "idle in the tray: CPU (ms/min)",
    "idle_wakeups_per_min": "idle in the tray: switches, wineserver's answers among them (/min)",
    "idle_sleeps_per_min": "idle in the tray: sleeps ended (/min)",
    "counting_cpu_ms_per_min": "counting: CPU (ms/min)",
    "counting_wakeups_per_min": "counting: switches, wineserver's answers among them (/min)",
    "counting_sleeps_per_min": "counting: sleeps ended (/min)",
    "exe_bytes": "executable (bytes)",
}
# Wine's own notification area, which explorer.exe shows while any icon is in it. Unlike an
# icon docked into trayer, it takes clicks, so a program hidden there can be brought back
# and closed as a person would.
TRAY_TITLE, TRAY_CLASS = "Wine System Tray", "explorer.exe"
GONE_TIMEOUT = 15.0
# Under Wine each call to wineserver waits for its answer, a voluntary switch of its own, so
# the switches count the server's round trips as well as the program's wakeups. A wakeup
# proper ends a sleep: a system call that waited this long or longer, as strace times it.
SLEEP_S = 0.01


def sleeps_ended(pid, seconds):
    """Per minute, the process's system calls that waited SLEEP_S or more, over the next
    seconds, under strace."""
    with tempfile.NamedTemporaryFile("r") as out:
        strace = subprocess.Popen(["strace", "-f", "-T", "-qq", "-o", out.name, "-p", str(pid)],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        strace.terminate()
        strace.wait()
        waits = [float(m.group(1)) for m in map(re.compile(r"<([0-9.]+)>$").search, out) if m]
    return round(sum(1 for w in waits if w >= SLEEP_S) * 60 / seconds, 1)


class WineRun(Run):
    """One launch of a Windows program: the Wine process that runs it is the program, as
    wineserver and explorer.exe serve every program of the prefix."""

    def __init__(self, desktop, watch, program, prefix):
        self.prefix = prefix
        self.exe = os.path.basename(program.argv[0])
        super().__init__(desktop, watch, program)

    def spawn(self, env):
        return self.d.wine(self.prefix, self.p.argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def pids(self):
        return [self.pid]

    def find_window(self):
        # Told by its class, which Wine names after the executable; its _NET_WM_PID is the
        # process that runs it.
        win = self.w.managed(self.exe)
        if win:
            fmt, items = self.w.x.prop(win, "_NET_WM_PID")
            if fmt == 32 and items:
                self.pid = items[0]
        return win

    def tray_shown(self):
        # One program runs at a time, and the last one's icon is gone before the next starts.
        return bool(self.w.managed(TRAY_CLASS, TRAY_TITLE))

    def end(self):
        """Brings the window back from the tray with a double click on the icon, if it is
        there, and closes it with its close box; waits for the program and its icon to go."""
        if not self.win or self.win not in self.w.x.windows(self.w.x.root(), "_NET_CLIENT_LIST"):
            tray = self.w.managed(TRAY_CLASS, TRAY_TITLE)
            geo = self.d.geometry(tray) if tray else None
            if geo:
                # The first slot of the area is the icon.
                self.xdo("mousemove", str(geo["x"] + 12), str(geo["y"] + 12), "click",
                         "--repeat", "2", "--delay", "80", "1")
                self.d.wait_for(self.find_window, timeout=GONE_TIMEOUT)
        subprocess.run(["wmctrl", "-i", "-c", hex(self.win)], env=self.d.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        self.proc.wait(timeout=GONE_TIMEOUT)
        wait_until_tray_empty(self.d, self.w)


def wait_until_tray_empty(d, w):
    if not d.wait_for(lambda: not w.managed(TRAY_CLASS, TRAY_TITLE), timeout=GONE_TIMEOUT):
        raise RuntimeError("a tray icon outlived its program")


def default_arch(root):
    """The build Wine runs here: the 32-bit one that ships, or the 64-bit one of the same
    sources where this machine runs no 32-bit programs, as the tests do."""
    if subprocess.run([os.path.join(root, "scripts", "runs-32-bit")]).returncode == 1:
        log("this machine runs no 32-bit programs: the x86_64 build of the same sources is "
            "measured, under wine64")
        return "x86_64"
    return "i686"


def wine_arch(arch):
    return "win64" if arch == "x86_64" else "win32"


def wine_runs(arch):
    """Why Wine cannot run a program of this architecture here, or None if it can."""
    loader = Wine.wine_command(None, "--version", arch=wine_arch(arch))
    try:
        res = subprocess.run(loader, capture_output=True, text=True, timeout=60)
    except OSError as e:
        return str(e)
    return None if res.returncode == 0 else (res.stderr.strip() or "wine failed")


def programs(build_dir):
    return {
        "lumivel": Program("lumivel", [os.path.join(build_dir, "dist", "lumivel.exe")],
                           window=True, tray=True, request=False, counting=True),
        "floor": Program("floor", [os.path.join(build_dir, "bench", "floor.exe")],
                         window=True, tray=True, request=False, counting=True),
    }


def build(root, build_dir, arch):
    """Both executables, as scripts/build-windows builds the one it ships, and their maps."""
    subprocess.run([os.path.join(root, "scripts", "install-deps"), "windows"], check=True)
    wx = subprocess.run([os.path.join(root, "scripts", "build-wxmsw"), arch], check=True,
                        stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    toolchain = os.path.join(root, "cmake", "mingw-%s.cmake" % arch)
    subprocess.run(["cmake", "-S", root, "-B", build_dir, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
                    "-DCMAKE_BUILD_TYPE=MinSizeRel",
                    "-DwxWidgets_DIR=" + os.path.join(wx, "lib", "cmake", "wxWidgets"),
                    "-DLUMIVEL_TESTS=OFF", "-DLUMIVEL_BENCH=ON", "-DLUMIVEL_LINK_MAP=ON",
                    "-DLUMIVEL_WERROR=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j%d" % os.cpu_count(), "--target",
                    "lumivel", "lumivel-floor"], check=True, stdout=subprocess.DEVNULL)


def measure_round(d, w, progs, prefix, order, settle, window, results):
    for name in order:
        p = progs[name]
        r = WineRun(d, w, p, prefix)
        try:
            up = r.startup()
            results[name]["startup_window_ms"].append(up["window"])
            results[name]["startup_tray_ms"].append(up["tray"])
            rss = r.keep_memory(results[name])
            r.to_tray()
            r.keep_usage(results[name], "idle", settle, window)
            results[name]["idle_sleeps_per_min"].append(sleeps_ended(r.pid, window))
            r.end()
        finally:
            r.kill()
        log("  %-8s up %s, %d kB" % (name, up, rss))

        r = WineRun(d, w, p, prefix)
        try:
            r.keep_counting_usage(results[name], settle, window)
            results[name]["counting_sleeps_per_min"].append(sleeps_ended(r.pid, window))
            r.end()
        finally:
            r.kill()
        wait_until_tray_empty(d, w)


def report(stats, made_of, runs, loads, arch):
    med = {p: {f: (stats[p][f]["median"] if stats[p].get(f) else None) for f in FIGURES}
           for p in PROGRAMS}
    lum, flo = med["lumivel"], med["floor"]
    lines = [heading(runs, loads), "", "The %s build of both." % arch, "",
             "| figure under Wine | lumivel.exe | floor.exe | lumivel.exe / floor.exe |",
             "| --- | ---: | ---: | ---: |"]
    for f in FIGURES:
        lines.append("| %s | %s | %s | %s |" % (LABELS[f], cell(stats["lumivel"].get(f)),
                                                cell(stats["floor"].get(f)),
                                                ratio(lum[f], flo[f]) or ""))
    if made_of:
        lines += ["", "What each executable's sections are made of, from the linker's map "
                      "(bytes):", "",
                  "| part | lumivel.exe | floor.exe | difference |", "| --- | ---: | ---: | ---: |"]
        parts = sorted(set(made_of["lumivel"]) | set(made_of["floor"]),
                       key=lambda k: -made_of["lumivel"].get(k, 0))
        for part in parts:
            a, b = made_of["lumivel"].get(part, 0), made_of["floor"].get(part, 0)
            if a or b:
                    lines.append("| %s | %d | %d | %+d |" % (part, a, b, a - b))
    print("\n".join(lines))
    out = {
        "programs": {p: med[p] for p in PROGRAMS},
        "ratios": {
            "window_vs_floor": ratio(lum["startup_window_ms"], flo["startup_window_ms"]),
            "tray_vs_floor": ratio(lum["startup_tray_ms"], flo["startup_tray_ms"]),
            "rss_vs_floor": ratio(lum["rss_kb"], flo["rss_kb"]),
            "exe_vs_floor": ratio(lum["exe_bytes"], flo["exe_bytes"]),
        },
        "made_of": made_of,
        "spread": {p: {f: [stats[p][f]["min"], stats[p][f]["max"]]
                       for f in FIGURES if stats[p].get(f)} for p in PROGRAMS},
        "runs": runs,
        "machine": machine(),
        "load": loads,
        "arch": arch,
        "wine": subprocess.run(Wine.wine_command(None, "--version", arch=wine_arch(arch)),
                               capture_output=True, text=True).stdout.strip() or None,
    }
    print(json.dumps(out, sort_keys=True))


def run(args, root):
    if args.build_dir:
        build_dir = args.build_dir
        arch = {"win32": "i686", "win64": "x86_64"}[pe_arch(
            os.path.join(build_dir, "dist", "lumivel.exe"))]
    else:
        arch = args.arch or default_arch(root)
        build_dir = os.path.join(root, "build-windows-bench" + ("" if arch == "i686" else "-" + arch))
        build(root, build_dir, arch)
    progs = programs(os.path.abspath(build_dir))
    runs = 1 if args.smoke else args.runs
    settle, window = (1, 3) if args.smoke else (2, 60 if args.full else 15)

    loads = [load()]
    results = {p: {f: [] for f in FIGURES} for p in PROGRAMS}
    for name, p in progs.items():
        results[name]["exe_bytes"] = [os.path.getsize(p.argv[0])]
    made_of = composition({name: p.argv[0] for name, p in progs.items()})
    cannot = wine_runs(arch)
    if cannot:
        # The files are measured all the same; what needs Wine stays empty.
        log("Wine cannot run here: %s" % cannot)
        runs = 0
    else:
        measure(progs, runs, settle, window, results, wine_arch(arch))
    loads.append(load())
    stats = {p: {f: summary(v) for f, v in results[p].items()} for p in PROGRAMS}
    report(stats, made_of, runs, loads, arch)
    if cannot:
        sys.exit("bench/run --windows: measured the files only; Wine cannot run here")


def measure(progs, runs, settle, window, results, kind):
    # A window manager and no tray host, so that Wine shows its own notification area;
    # Windows has no D-Bus, so no logind either.
    with Desktop(tray=False, logind=False) as d:
        prefix = tempfile.mkdtemp(prefix="wine-", dir=d.tmp)
        log("a Wine prefix of its own")
        d.wine_init(prefix, kind)
        # The server stays between launches, and explorer.exe with it: otherwise each launch
        # after a pause would start them again.
        d.spawn(["wineserver", "-p"], env=d.wine_env(prefix))
        w = Watch(d)
        try:
            # The first program of a prefix starts wineserver, explorer.exe and the rest of
            # Wine's own; one unmeasured launch takes that for all.
            warm = WineRun(d, w, progs["floor"], prefix)
            try:
                warm.startup()
                warm.end()
            finally:
                warm.kill()
            for i in range(runs):
                order = turn(PROGRAMS, i)
                log("round %d of %d: %s" % (i + 1, runs, ", ".join(order)))
                measure_round(d, w, progs, prefix, order, settle, window, results)
        finally:
            w.close()
            d.wine_kill(prefix)

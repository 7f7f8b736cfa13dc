"""The benchmark on Linux: Lumivel beside the toolkit floor, a peer and a bare lock, on the
private headless desktop (Xvfb, openbox, trayer or xfce4-panel's status tray, logind)."""

import json
import os
import statistics
import subprocess
import threading
import time

from desktop import Desktop
from launch import Program, Run, turn
from report import cell, heading, load, log, machine, paired, paired_cell, ratio, summary
from watch import Watch, memory

PROGRAMS = ("lumivel", "floor", "peer", "lock_floor")
FIGURES = ("startup_window_ms", "startup_tray_ms", "startup_request_ms",
           "startup_request_after_window_ms", "rss_kb", "pss_kb",
           "idle_cpu_ms_per_min", "idle_wakeups_per_min", "counting_cpu_ms_per_min",
           "counting_wakeups_per_min", "end_ms")
LABELS = {
    "startup_window_ms": "start-up: window mapped (ms)",
    "startup_tray_ms": "start-up: tray icon embedded (ms)",
    "startup_request_ms": "start-up: keep-awake request held (ms)",
    # Below zero where it was held before the window was mapped.
    "startup_request_after_window_ms": "start-up: request held after the window (ms)",
    "rss_kb": "RSS 3 s after start (kB)",
    "pss_kb": "PSS 3 s after start (kB)",
    "first_client_rss_kb": "RSS as the first GTK program on a fresh X server (kB)",
    "idle_cpu_ms_per_min": "idle in the tray: CPU (ms/min)",
    "idle_wakeups_per_min": "idle in the tray: wakeups (/min)",
    "counting_cpu_ms_per_min": "counting: CPU (ms/min)",
    "counting_wakeups_per_min": "counting: wakeups (/min)",
    "end_ms": "end: SIGTERM to gone and released (ms)",
}


def programs(build_dir):
    return {
        "lumivel": Program("lumivel", [os.path.join(build_dir, "lumivel")],
                           window=True, tray=True, request=True, counting=True),
        "floor": Program("floor", [os.path.join(build_dir, "bench", "lumivel-floor")],
                         window=True, tray=True, request=False, counting=True),
        "peer": Program("peer", ["caffeine-indicator"],
                        window=False, tray=True, request=False, counting=False),
        "lock_floor": Program("lock_floor",
                              ["systemd-inhibit", "--what=idle", "--mode=block",
                               "--who=bench", "--why=lock floor", "sleep", "infinity"],
                              window=False, tray=False, request=True, counting=False),
    }


# ------------------------------------------------------------------ the measurements

def measure_round(d, w, progs, order, settle, window, results):
    for name in order:
        p = progs[name]
        r = Run(d, w, p)
        try:
            up = r.startup()
            keep_startup(results[name], up)
            rss = r.keep_memory(results[name])
            if r.win:
                r.to_tray()
            r.keep_usage(results[name], "idle", settle, window)
            results[name]["end_ms"].append(r.end())
        finally:
            r.kill()
        log("  %-10s up %s, %d kB" % (name, up, rss))

        if not p.counting:
            continue
        r = Run(d, w, p)
        try:
            r.keep_counting_usage(results[name], settle, window)
        finally:
            r.kill()


def startup_launches(d, w, progs, launches, results):
    """More launches for the start-up figures alone, taking turns as the rounds do, each ended
    as in a round and followed by a pause, so that one program's end does not weigh on the
    next one's start."""
    for i in range(launches):
        for name in turn(PROGRAMS, i):
            r = Run(d, w, progs[name])
            try:
                up = r.startup()
                time.sleep(1)
                r.end()
            finally:
                r.kill()
            keep_startup(results[name], up)
            time.sleep(0.5)


def keep_startup(figures, up):
    for key, fig in (("window", "startup_window_ms"), ("tray", "startup_tray_ms"),
                     ("request", "startup_request_ms")):
        if key in up:
            figures[fig].append(up[key])
    if "window" in up and "request" in up:
        figures["startup_request_after_window_ms"].append(round(up["request"] - up["window"], 1))


def desktop(sni):
    return Desktop(tray=not sni, panel=sni, logind=True)


def first_client_rss(progs, runs, sni):
    """RSS 3 s after start when the program is the first GTK program on a fresh X server."""
    out = {"lumivel": [], "floor": []}
    for _ in range(runs):
        for name in out:
            with desktop(sni) as d:
                w = Watch(d, sni)
                r = Run(d, w, progs[name])
                try:
                    r.startup()
                    time.sleep(max(0.0, 3.0 - (time.monotonic() - r.t0)))
                    out[name].append(memory(r.pids())[0])
                finally:
                    r.kill()
                    w.close()
    return out


def reference(d, w, prog, runs):
    """ms by which a countdown from zero ends after 1 s from its Start key: the key's way in,
    the first tick and the way out, which every countdown shares."""
    out = []
    for _ in range(runs):
        r = Run(d, w, prog)
        try:
            r.startup()
            time.sleep(0.3)
            started = r.count(0)
            r.proc.wait(timeout=10)
            out.append((time.monotonic() - started - 1) * 1000)
        finally:
            r.kill()
    return statistics.median(out)


def countdowns(d, w, prog, ns, runs):
    """ms by which each countdown ends after N + 1 s from its Start key, less the same for a
    countdown from zero: what the countdown adds with N.

    The copies of one N count at the same time: each is set and started in turn."""
    ref = reference(d, w, prog, runs)
    out = {}
    for n in ns:
        copies = []
        for _ in range(runs):
            r = Run(d, w, prog)
            r.startup()
            time.sleep(0.3)
            copies.append(r)
        ends = {}

        def waiter(r):
            r.proc.wait()
            ends[r] = time.monotonic()

        for r in copies:
            threading.Thread(target=waiter, args=(r,), daemon=True).start()
        starts = {}
        for r in copies:
            starts[r] = r.count(n)
        for r in copies:
            r.proc.wait(timeout=n + 30)
        time.sleep(0.05)
        errors = [(ends[r] - starts[r] - (n + 1)) * 1000 - ref for r in copies]
        out[str(n)] = {"median": round(statistics.median(errors), 1),
                       "min": round(min(errors), 1), "max": round(max(errors), 1)}
        log("  countdown %d s: %s" % (n, out[str(n)]))
    return out, ref


# ------------------------------------------------------------------ the report

# Start-up figures whose ratio to the floor is taken turn by turn.
PAIRED = {"startup_window_ms": "startup_vs_floor", "startup_tray_ms": "tray_vs_floor"}


def report(stats, pairs, countdown, ref, args, runs, launches, loads):
    med = {p: {f: (stats[p][f]["median"] if stats[p].get(f) else None)
               for f in list(FIGURES) + ["first_client_rss_kb"]} for p in PROGRAMS}
    lum, flo, peer = med["lumivel"], med["floor"], med["peer"]
    ratios = {
        "startup_vs_floor": pairs["startup_window_ms"]["ratio"],
        "tray_vs_floor": pairs["startup_tray_ms"]["ratio"],
        # The same from the medians of the whole run, as the table's other rows are taken.
        "startup_medians_vs_floor": ratio(lum["startup_window_ms"], flo["startup_window_ms"]),
        "tray_medians_vs_floor": ratio(lum["startup_tray_ms"], flo["startup_tray_ms"]),
        "rss_vs_floor": ratio(lum["rss_kb"], flo["rss_kb"]),
        # The peer has no window: its tray icon is the first thing it shows.
        "startup_vs_peer": ratio(lum["startup_tray_ms"], peer["startup_tray_ms"]),
        "rss_vs_peer": ratio(lum["rss_kb"], peer["rss_kb"]),
    }
    lines = []
    lines.append(heading(runs, loads))
    if launches:
        lines.append("")
        lines.append("Start-up: the launches of the round%s and %d more of each, taking turns."
                     % ("" if runs == 1 else "s", launches))
    lines.append("")
    lines.append("| figure | Lumivel | toolkit floor | peer (Caffeine) | lock floor "
                 "| Lumivel / floor | Lumivel / peer |")
    lines.append("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for f in list(FIGURES[:6]) + ["first_client_rss_kb"] + list(FIGURES[6:]):
        peer_cmp = f if f != "startup_window_ms" else None
        to_floor = paired_cell(pairs[f]) if f in PAIRED else ratio(lum[f], flo[f]) or ""
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            LABELS[f], *(cell(stats[p].get(f)) for p in PROGRAMS),
            to_floor, (ratio(lum[f], peer[f]) if peer_cmp else None) or ""))
    for n, s in countdown.items():
        lines.append("| countdown of %s s: end after N + 1 s (ms) | %s | n/a | n/a | n/a | | |"
                     % (n, cell(s)))
    lines.append("")
    lines.append("Start-up against the floor: each launch of Lumivel over the floor's in the same "
                 "turn, the geometric mean of those %d ratios and its 95 %% interval; from the "
                 "medians of the whole run, %s for the window and %s for the icon."
                 % (pairs["startup_window_ms"]["pairs"], ratios["startup_medians_vs_floor"],
                    ratios["tray_medians_vs_floor"]))
    lines.append("")
    lines.append("Countdown ends: from the Start key press to the end of the process, minus "
                 "N + 1 s, less the same for a countdown from zero (%.0f ms: the key's way in, "
                 "one tick, the way out)." % ref)
    print("\n".join(lines))
    out = {
        "programs": {p: {f: med[p][f] for f in FIGURES} for p in PROGRAMS},
        "ratios": ratios,
        "startup_intervals": {PAIRED[f]: pairs[f]["interval"] for f in PAIRED},
        "countdown_error_ms": {n: s["median"] for n, s in countdown.items()},
        "first_client_rss_kb": {p: med[p]["first_client_rss_kb"] for p in ("lumivel", "floor")},
        "spread": {p: {f: [stats[p][f]["min"], stats[p][f]["max"]]
                       for f in FIGURES if stats[p].get(f)} for p in PROGRAMS},
        "countdown_from_zero_ms": round(ref, 1),
        "runs": runs,
        "startup_launches": runs + launches,
        "full": args.full,
        "machine": machine(),
        "load": loads,
    }
    print(json.dumps(out, sort_keys=True))


def build(root, build_dir):
    subprocess.run([os.path.join(root, "scripts", "install-deps"), "bench"], check=True)
    subprocess.run(["cmake", "-S", root, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                    "-DLUMIVEL_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j%d" % os.cpu_count()], check=True,
                   stdout=subprocess.DEVNULL)


def run(args, root):
    build_dir = args.build_dir or os.path.join(root, "build-release")
    if not args.build_dir:
        build(root, build_dir)
    progs = programs(os.path.abspath(build_dir))
    runs = 1 if args.smoke else args.runs
    launches = 1 if args.smoke else args.launches
    settle, window = (0.5, 2) if args.smoke else (2, 60 if args.full else 15)
    ns = [2] if args.smoke else ([10, 60, 600] if args.full else [10, 60])

    loads = [load()]
    results = {p: {f: [] for f in FIGURES} for p in PROGRAMS}
    with desktop(args.sni) as d:
        w = Watch(d, args.sni)
        try:
            # The first GTK program on a fresh X server also probes OpenGL; the rest find
            # the answer on the root window. One unmeasured launch takes that for all.
            warm = Run(d, w, progs["floor"])
            warm.startup()
            warm.kill()
            for i in range(runs):
                order = turn(PROGRAMS, i)
                log("round %d of %d: %s" % (i + 1, runs, ", ".join(order)))
                measure_round(d, w, progs, order, settle, window, results)
            if launches:
                log("%d more launches of each, for the start-up" % launches)
                startup_launches(d, w, progs, launches, results)
            log("countdowns")
            countdown, ref = countdowns(d, w, progs["lumivel"], ns, runs if runs > 1 else 1)
        finally:
            w.close()
    log("first GTK program on a fresh X server")
    for name, values in first_client_rss(progs, runs, args.sni).items():
        results[name]["first_client_rss_kb"] = values
    loads.append(load())
    stats = {p: {f: summary(v) for f, v in results[p].items()} for p in PROGRAMS}
    pairs = {f: paired(results["lumivel"][f], results["floor"][f]) for f in PAIRED}
    report(stats, pairs, countdown, ref, args, runs, launches, loads)

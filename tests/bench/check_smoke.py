#!/usr/bin/python3
"""One short round of the benchmark, so that it keeps working: every figure is there, a
number where it applies to a program and null where it does not.

    check_smoke.py SOURCE_DIR BUILD_DIR
    check_smoke.py --windows SOURCE_DIR BUILD_DIR

The second builds lumivel.exe and floor.exe into BUILD_DIR/windows-bench and runs them under
Wine, 64-bit where this machine runs no 32-bit programs; it exits with 77 (skipped) where Wine
cannot run them at all.
"""

import json
import os
import subprocess
import sys

FIGURES = ("startup_window_ms", "startup_tray_ms", "startup_request_ms",
           "startup_request_after_window_ms", "rss_kb", "pss_kb",
           "idle_cpu_ms_per_min", "idle_wakeups_per_min", "counting_cpu_ms_per_min",
           "counting_wakeups_per_min", "end_ms")
# What each program has: a window, a tray icon, a keep-awake request, a countdown.
APPLIES = {
    "lumivel": set(FIGURES),
    "floor": set(FIGURES) - {"startup_request_ms", "startup_request_after_window_ms"},
    "peer": set(FIGURES) - {"startup_window_ms", "startup_request_ms",
                            "startup_request_after_window_ms", "counting_cpu_ms_per_min",
                            "counting_wakeups_per_min"},
    "lock_floor": set(FIGURES) - {"startup_window_ms", "startup_tray_ms",
                                  "startup_request_after_window_ms", "counting_cpu_ms_per_min",
                                  "counting_wakeups_per_min"},
}
# The request may come before the window: the one figure that can be below zero.
SIGNED = {"startup_request_after_window_ms"}
RATIOS = ("startup_vs_floor", "tray_vs_floor", "startup_medians_vs_floor", "tray_medians_vs_floor",
          "rss_vs_floor", "startup_vs_peer", "rss_vs_peer")

WINDOWS_FIGURES = ("startup_window_ms", "startup_tray_ms", "rss_kb", "pss_kb",
                   "idle_cpu_ms_per_min", "idle_wakeups_per_min", "idle_sleeps_per_min",
                   "counting_cpu_ms_per_min", "counting_wakeups_per_min",
                   "counting_sleeps_per_min", "exe_bytes")
WINDOWS_RATIOS = ("window_vs_floor", "tray_vs_floor", "rss_vs_floor", "exe_vs_floor")
SKIPPED = 77


def bench(source_dir, *args, timeout):
    run = subprocess.run([os.path.join(source_dir, "bench", "run"), "--smoke", *args],
                         capture_output=True, text=True, timeout=timeout)
    sys.stderr.write(run.stderr)
    print(run.stdout)
    if run.returncode != 0:
        return None, "bench/run --smoke %s failed with %d" % (" ".join(args), run.returncode)
    lines = run.stdout.strip().splitlines()
    if not lines or "| figure" not in run.stdout:
        return None, "no table in the output"
    return json.loads(lines[-1]), None


def figures_problems(report, applies, signed=()):
    problems = []
    for program, applying in applies.items():
        figures = report["programs"].get(program)
        if figures is None:
            problems.append("no figures for %s" % program)
            continue
        for figure in set(figures) | applying:
            value = figures.get(figure, "missing")
            if figure in applying:
                if not isinstance(value, (int, float)) or (value < 0 and figure not in signed):
                    problems.append("%s.%s is %r, not a figure" % (program, figure, value))
            elif value is not None:
                problems.append("%s.%s is %r, where null was due" % (program, figure, value))
        if figures.get("rss_kb") == 0 or figures.get("end_ms") == 0:
            problems.append("%s measured nothing: %r" % (program, figures))
    return problems


def ratio_problems(report, keys):
    return ["ratio %s is %r" % (key, report["ratios"].get(key)) for key in keys
            if not isinstance(report["ratios"].get(key), (int, float))]


def linux(source_dir, build_dir):
    report, problem = bench(source_dir, "--build-dir", build_dir, timeout=240)
    if problem:
        return problem
    problems = figures_problems(report, APPLIES, SIGNED) + ratio_problems(report, RATIOS)
    # Two turns in a smoke run: each turn-by-turn ratio has an interval, and lies inside it.
    for key, interval in report.get("startup_intervals", {}).items():
        value = report["ratios"].get(key)
        if not (isinstance(interval, list) and len(interval) == 2
                and isinstance(value, (int, float)) and interval[0] <= value <= interval[1]):
            problems.append("ratio %s is %r, its interval %r" % (key, value, interval))
    if set(report.get("startup_intervals", {})) != {"startup_vs_floor", "tray_vs_floor"}:
        problems.append("start-up intervals: %r" % report.get("startup_intervals"))
    if not isinstance(report["countdown_error_ms"].get("2"), (int, float)):
        problems.append("no countdown figure for N = 2: %r" % report["countdown_error_ms"])
    return "; ".join(problems) or None


def windows(source_dir, build_dir):
    sys.path[:0] = [os.path.join(source_dir, "bench"),
                    os.path.join(source_dir, "tests", "harness")]
    import windows as bench_windows
    arch = bench_windows.default_arch(source_dir)
    cannot = bench_windows.wine_runs(arch)
    if cannot:
        print("Wine cannot run the %s build here: %s" % (arch, cannot))
        sys.exit(SKIPPED)
    windows_build = os.path.join(build_dir, "windows-bench")
    bench_windows.build(source_dir, windows_build, arch)
    report, problem = bench(source_dir, "--windows", "--build-dir", windows_build, timeout=600)
    if problem:
        return problem
    both = set(WINDOWS_FIGURES)
    problems = (figures_problems(report, {"lumivel": both, "floor": both})
                + ratio_problems(report, WINDOWS_RATIOS))
    # Both tick while counting: a count of none would be strace's output misread.
    for program in ("lumivel", "floor"):
        sleeps = (report["programs"].get(program) or {}).get("counting_sleeps_per_min")
        if isinstance(sleeps, (int, float)) and sleeps <= 0:
            problems.append("%s.exe slept through its countdown: %r" % (program, sleeps))
    # The map read: the toolkit in both, Lumivel's own code in its own, and little of the
    # file left over for the headers and the alignment.
    for program, own in (("lumivel", "lumivel_core"), ("floor", None)):
        parts = (report.get("made_of") or {}).get(program) or {}
        if parts.get("wxmsw32u_core", 0) <= 0 or (own and parts.get(own, 0) <= 0):
            problems.append("what %s.exe is made of misses its parts: %r" % (program, parts))
        elif not 0 < parts["(headers and alignment)"] < 64 * 1024:
            problems.append("the map of %s.exe accounts for too little of it: %r"
                            % (program, parts))
    return "; ".join(problems) or None


if __name__ == "__main__":
    args = sys.argv[1:]
    check = windows if args[:1] == ["--windows"] else linux
    problem = check(*args[-2:])
    if problem:
        sys.exit("bench smoke run: " + problem)

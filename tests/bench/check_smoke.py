#!/usr/bin/python3
"""One short round of the benchmark, so that it keeps working: every figure is there, a
number where it applies to a program and null where it does not.

    check_smoke.py SOURCE_DIR BUILD_DIR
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


def main(source_dir, build_dir):
    run = subprocess.run([os.path.join(source_dir, "bench", "run"), "--smoke",
                          "--build-dir", build_dir], capture_output=True, text=True, timeout=240)
    sys.stderr.write(run.stderr)
    print(run.stdout)
    if run.returncode != 0:
        return "bench/run --smoke failed with %d" % run.returncode
    lines = run.stdout.strip().splitlines()
    if not lines or "| figure |" not in run.stdout:
        return "no table in the output"
    report = json.loads(lines[-1])
    problems = []
    for program, applies in APPLIES.items():
        figures = report["programs"].get(program)
        if figures is None:
            problems.append("no figures for %s" % program)
            continue
        for figure in FIGURES:
            value = figures.get(figure, "missing")
            if figure in applies:
                if not isinstance(value, (int, float)) or (value < 0 and figure not in SIGNED):
                    problems.append("%s.%s is %r, not a figure" % (program, figure, value))
            elif value is not None:
                problems.append("%s.%s is %r, where null was due" % (program, figure, value))
        if figures.get("rss_kb") == 0 or figures.get("end_ms") == 0:
            problems.append("%s measured nothing: %r" % (program, figures))
    for key in ("startup_vs_floor", "rss_vs_floor", "startup_vs_peer", "rss_vs_peer"):
        if not isinstance(report["ratios"].get(key), (int, float)):
            problems.append("ratio %s is %r" % (key, report["ratios"].get(key)))
    if not isinstance(report["countdown_error_ms"].get("2"), (int, float)):
        problems.append("no countdown figure for N = 2: %r" % report["countdown_error_ms"])
    return "; ".join(problems) or None


if __name__ == "__main__":
    problem = main(sys.argv[1], sys.argv[2])
    if problem:
        sys.exit("bench smoke run: " + problem)

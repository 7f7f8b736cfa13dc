"""What both modes of the benchmark print: medians with their spread, ratios, the machine and
how loaded it was."""

import math
import os
import platform
import statistics
import sys
import time


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def summary(values):
    if not values:
        return None
    return {"median": round(statistics.median(values), 1), "min": min(values),
            "max": max(values)}


def ratio(a, b):
    return round(a / b, 3) if a is not None and b else None


def paired(a, b):
    """a against b, launch by launch: the i-th of each come from the same turn. The geometric
    mean of those ratios, with its 95 % interval where there are pairs enough. A shared
    machine's speed wanders over a run by more than within a turn, which the pairs cancel."""
    logs = [math.log(x / y) for x, y in zip(a, b) if x and y]
    if not logs:
        return None
    mean = statistics.mean(logs)
    out = {"ratio": round(math.exp(mean), 3), "pairs": len(logs), "interval": None}
    if len(logs) > 1:
        half = 1.96 * statistics.stdev(logs) / math.sqrt(len(logs))
        out["interval"] = [round(math.exp(mean - half), 3), round(math.exp(mean + half), 3)]
    return out


def paired_cell(p):
    if p is None:
        return ""
    if p["interval"] is None:
        return "%g" % p["ratio"]
    return "%g (%g–%g)" % (p["ratio"], *p["interval"])


def number(v):
    return "%d" % v if float(v).is_integer() else "%g" % v


def cell(s):
    if s is None:
        return "n/a"
    if s["min"] == s["max"]:
        return number(s["median"])
    return "%s (%s–%s)" % (number(s["median"]), number(s["min"]), number(s["max"]))


def load():
    """The load averages over 1, 5 and 15 minutes, as uptime shows them."""
    return [round(v, 2) for v in os.getloadavg()]


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/etc/os-release") as f:
        os_name = dict(line.rstrip().split("=", 1) for line in f if "=" in line)
    return "%s, %d CPUs, %s, Linux %s" % (cpu, os.cpu_count(), os_name.get(
        "PRETTY_NAME", "").strip('"'), platform.release())


def heading(runs, loads, spread=True):
    """The line above each table: when, where, how many rounds and the load around them."""
    return ("Measured %s on %s; %d run%s each, median%s; load average %s at the start, %s at "
            "the end." % (
                time.strftime("%Y-%m-%d"), machine(), runs, "" if runs == 1 else "s",
                " (min–max)" if spread else "", " ".join("%g" % v for v in loads[0]),
                " ".join("%g" % v for v in loads[1])))

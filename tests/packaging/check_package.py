#!/usr/bin/python3
"""Checks of the Release package that build_twice.py made.

    check_package.py WORK_DIR reproducible
    check_package.py WORK_DIR hardening [MORE_EXECUTABLES...]
    check_package.py WORK_DIR lintian
    check_package.py WORK_DIR installs
"""

import glob
import hashlib
import json
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))

from report import report  # noqa: E402


def build_dir(work, copy="one"):
    return os.path.join(work, copy, "build")


def the_deb(work, copy="one"):
    debs = glob.glob(os.path.join(build_dir(work, copy), "lumivel_1.0_*.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one lumivel_1.0_<arch>.deb in {build_dir(work, copy)}, found {debs}")
    return debs[0]


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


# ---------------------------------------------------------------- reproducible

def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def reproducible(work):
    results = []
    pairs = [(os.path.join(build_dir(work, c), "lumivel") for c in ("one", "two")),
             (the_deb(work, c) for c in ("one", "two"))]
    for a, b in pairs:
        ha, hb = sha256(a), sha256(b)
        results.append((ha == hb, f"{os.path.basename(a)}: {ha[:16]} and {hb[:16]}"))
    if not all(ok for ok, _ in results):
        # Say where the two differ, for whoever has to mend it.
        for a, b in zip(*(sorted(glob.glob(os.path.join(build_dir(work, c), "lumivel*")))
                          for c in ("one", "two"))):
            print(run(["cmp", a, b]).stdout.strip())
    return report(results)


# ---------------------------------------------------------------- hardening

def elf_checks(exe, name):
    out = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", exe], check=True).stdout
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(.*)", out))
    stack = re.search(r"^\s*GNU_STACK\s.*\s(R?W?E?)\s+0x\w+$", out, re.M)
    return [
        (re.search(r"Type:\s+DYN", out) is not None and "PIE" in flags,
         f"{name}: position-independent executable"),
        (re.search(r"^\s*GNU_RELRO\s", out, re.M) is not None, f"{name}: RELRO segment"),
        ("BIND_NOW" in flags or re.search(r"\bNOW\b", flags) is not None,
         f"{name}: every symbol bound at load (full RELRO)"),
        (re.search(r"\b__stack_chk_fail\b", out) is not None, f"{name}: stack protector"),
        (stack is not None and "E" not in stack.group(1), f"{name}: stack not executable"),
    ]


PROBE = """
#include <cstddef>
#include <cstring>
// Copies into a buffer whose size the compiler knows: fortified, this is checked at run time.
void probe(char* out, const char* in, std::size_t n)
{
    char buf[8];
    std::memcpy(buf, in, n);
    std::memcpy(out, buf, sizeof buf);
}
"""


def fortify_checks(build):
    """Every compile command of the Release build asks for level 2 with optimisation on, and
    with those very flags a copy into a known-size buffer turns into the checked call."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    ours = [e for e in entries if e["file"].endswith(".cpp")]
    missing = [e["file"] for e in ours
               if not ("-D_FORTIFY_SOURCE=2" in e["command"]
                       and re.search(r"(^|\s)-O[123s]\b", e["command"]))]
    results = [(ours != [] and missing == [],
                f"Release: -D_FORTIFY_SOURCE=2 and -O on all {len(ours)} compile commands"
                + (f" (not on {missing})" if missing else ""))]
    entry = next(e for e in ours if e["file"].endswith(os.path.join("ui", "MyFrame.cpp")))
    argv = shlex.split(entry["command"])
    with tempfile.TemporaryDirectory() as tmp:
        src, obj = os.path.join(tmp, "probe.cpp"), os.path.join(tmp, "probe.o")
        with open(src, "w") as f:
            f.write(PROBE)
        argv[argv.index("-o") + 1] = obj
        argv[argv.index("-c") + 1] = src
        subprocess.run(argv, cwd=entry["directory"], check=True)
        syms = run(["nm", obj], check=True).stdout
    results.append(("__memcpy_chk" in syms, "Release flags turn a fixed-size copy into __memcpy_chk"))
    return results


def hardening(work, extra):
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", the_deb(work), root], check=True)
        exes = [(os.path.join(root, "usr", "bin", "lumivel"), "the packaged /usr/bin/lumivel")]
        exes += [(exe, exe) for exe in extra]
        results = [r for exe, name in exes for r in elf_checks(exe, name)]
    results += fortify_checks(build_dir(work))
    return report(results)


# ---------------------------------------------------------------- lintian

def lintian(work):
    res = run(["lintian", "--display-info", "--pedantic", the_deb(work)])
    tags = [line for line in res.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    print("\n".join(tags) or "lintian reported nothing")
    bad = [t for t in tags if t[0] in "EW"]
    return report([(res.returncode in (0, 1) and not bad,
                    f"lintian: {len(bad)} errors or warnings, {len(tags) - len(bad)} other tags")])


# ---------------------------------------------------------------- installs and starts

def installs(work):
    """apt would take the package with what the machine has or can fetch, and the program it
    unpacks starts on a desktop, takes its lock and ends cleanly."""
    from desktop import Desktop, pid_alive

    deb = the_deb(work)
    results = []
    sim = run(["apt-get", "install", "--simulate", "--no-install-recommends", deb])
    results.append((sim.returncode == 0 and re.search(r"^Inst lumivel ", sim.stdout, re.M),
                    "apt-get install --simulate takes the package"
                    + ("" if sim.returncode == 0 else ": " + sim.stderr.strip())))
    deps = run(["dpkg-deb", "-f", deb, "Depends"], check=True).stdout
    results.append(("libwxgtk3.2-1" in deps and "libc6" in deps,
                    f"dependencies from the libraries it links: {deps.strip()}"))
    with tempfile.TemporaryDirectory() as root, Desktop() as d:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        proc = d.spawn([os.path.join(root, "usr", "bin", "lumivel")])
        locked = d.wait_for(lambda: any(i["pid"] == proc.pid for i in d.logind_inhibitors()),
                            timeout=10)
        shown = d.wait_for(lambda: any(d.window_class(w) == ("lumivel", "Lumivel")
                                       for w in d.client_list()), timeout=10)
        results.append((locked and shown, "the packaged program shows its window and holds its lock"))
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=10)
        gone = not any(i["pid"] == proc.pid for i in d.logind_inhibitors())
        results.append((rc == 0 and gone, f"and ends on SIGTERM with status {rc}, lock released"))

        # As an application menu starts it: through the desktop entry, found on the PATH.
        entry = os.path.join(root, "usr", "share", "applications", "com.corvath.Lumivel.desktop")
        env = dict(d.env, PATH=os.path.join(root, "usr", "bin") + os.pathsep + d.env["PATH"])
        launcher = d.spawn(["gio", "launch", entry], env=env)
        pids = []

        def launched():
            with d.x_connection() as x:
                pids[:] = [p for w in d.client_list()
                           if d.window_class(w) == ("lumivel", "Lumivel")
                           for p in x.windows(w, "_NET_WM_PID")]
            return pids

        if d.wait_for(launched, timeout=10):
            pid = pids[0]
            locked = d.wait_for(lambda: any(i["pid"] == pid for i in d.logind_inhibitors()))
            os.kill(pid, signal.SIGTERM)
            ended = d.wait_for(lambda: not pid_alive(pid) and
                               not any(i["pid"] == pid for i in d.logind_inhibitors()))
            results.append((locked and ended, "gio launch of the desktop entry starts it; "
                            "it holds its lock and ends on SIGTERM"))
        else:
            results.append((False, f"gio launch of the desktop entry showed no window "
                            f"(gio exited with {launcher.wait(timeout=10)})"))
    return report(results)


def main(argv):
    work, check, rest = os.path.abspath(argv[0]), argv[1], argv[2:]
    if check == "reproducible":
        return reproducible(work)
    if check == "hardening":
        return hardening(work, rest)
    if check == "lintian":
        return lintian(work)
    if check == "installs":
        return installs(work)
    sys.exit(f"unknown check {check}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

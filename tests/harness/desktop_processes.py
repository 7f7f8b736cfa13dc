"""Processes for the private desktop: finding them in /proc, stopping whole process groups,
and the plumbing Desktop uses to start, log, wait for and stop its named services."""

import os
import queue
import select
import signal
import subprocess
import threading
import time

# Every process of an instance inherits this, so leftovers can be found by it.
MARKER_VAR = "LUMIVEL_DESKTOP"

START_TIMEOUT = 15.0
STOP_GRACE = 3.0


class DesktopError(RuntimeError):
    """The desktop, or one of its services, did not do what was asked."""


class DesktopCrash(DesktopError):
    """A service was killed by a signal (a crash of its own) before it was ready."""


def proc_stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first), or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; it ends at the last ")".
    return data[data.rfind(b")") + 2:].split()


def _proc_stat(pid):
    """(state, ppid, pgid) of a live pid, or None."""
    fields = proc_stat_fields(pid)
    if fields is None:
        return None
    return fields[0].decode(), int(fields[1]), int(fields[2])


def pid_alive(pid):
    """True while pid exists and is not a zombie."""
    st = _proc_stat(pid)
    return st is not None and st[0] not in ("Z", "X")


def _all_pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def _group_pids(pgid):
    out = []
    for pid in _all_pids():
        st = _proc_stat(pid)
        if st and st[2] == pgid and st[0] not in ("Z", "X"):
            out.append(pid)
    return out


def marked_pids(marker):
    """Live pids whose environment carries MARKER_VAR=marker."""
    needle = f"{MARKER_VAR}={marker}".encode()
    me = os.getpid()
    out = []
    for pid in _all_pids():
        if pid == me:
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if needle in env and pid_alive(pid):
            out.append(pid)
    return out


def _killpg(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _terminate(proc, grace=STOP_GRACE):
    """SIGTERM the process group led by proc, SIGKILL whatever is left after grace."""
    pgid = proc.pid
    _killpg(pgid, signal.SIGTERM)
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        proc.poll()
        if proc.returncode is not None and not _group_pids(pgid):
            return
        time.sleep(0.01)
    _killpg(pgid, signal.SIGKILL)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pass
    deadline = time.monotonic() + 2
    while _group_pids(pgid) and time.monotonic() < deadline:
        time.sleep(0.01)


def _nothing():
    pass


def _read_line(fd, proc, timeout):
    """First line a child writes to fd (Xvfb -displayfd, dbus --print-address)."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], min(left, 0.1))
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                return None
            data += chunk
        elif proc.poll() is not None:
            return None
    return data.split(b"\n", 1)[0].decode().strip()


class Processes:
    """Named services of one desktop, each in its own process group with its own log.

    Needs self.tmp (the instance's folder), self.env, self._procs (name, Popen) in start
    order and self._seen_pids, all set up by Desktop."""

    def _log(self, name):
        return open(os.path.join(self.tmp, "logs", name + ".log"), "ab")

    def _popen(self, argv, env, **kw):
        proc = subprocess.Popen(argv, env=env, start_new_session=True, **kw)
        self._seen_pids.add(proc.pid)
        return proc

    def _start(self, name, argv, env=None, pass_fds=(), deathsig="KILL"):
        # A parent-death signal so a killed harness does not leave services behind.
        argv = ["setpriv", "--pdeathsig", deathsig, "--"] + list(argv)
        with self._log(name) as log:
            try:
                proc = self._popen(argv, env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, pass_fds=pass_fds)
            except OSError as e:
                raise DesktopError(f"{name}: cannot run {argv[4]}: {e}") from e
        self._procs.append((name, proc))
        return proc

    def _start_with_fd(self, name, argv, deathsig="KILL"):
        r, w = os.pipe()
        try:
            proc = self._start(name, [a.replace("{fd}", str(w)) for a in argv],
                               env=self.env, pass_fds=(w,), deathsig=deathsig)
        finally:
            os.close(w)
        return proc, r

    def _running(self, name):
        for n, p in self._procs:
            if n == name and p.poll() is None:
                return p
        return None

    def service_pid(self, name):
        """Pid of a running service ("tray", "logind", "gnome", "xfce", "xvfb", ...), else None."""
        proc = self._running(name)
        return proc.pid if proc else None

    def _stop_proc(self, name, proc):
        self._procs = [(n, p) for n, p in self._procs if p is not proc]
        _terminate(proc)

    def _stop(self, *names):
        for name in names:
            for n, p in reversed(list(self._procs)):
                if n == name:
                    self._stop_proc(n, p)

    def _log_tail(self, name, lines=15):
        try:
            with open(os.path.join(self.tmp, "logs", name + ".log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def _fail(self, name, what, error=DesktopError):
        raise error(f"{name} {what}\n--- {name} log ---\n{self._log_tail(name)}")

    def _wait(self, proc, name, ready, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if ready():
                return
            if proc.poll() is not None:
                self._fail(name, f"exited with status {proc.returncode} before it was ready",
                           DesktopCrash if proc.returncode < 0 else DesktopError)
            if time.monotonic() > deadline:
                self._fail(name, f"was not ready after {timeout:.0f} s")
            time.sleep(0.01)


class Lines:
    """What a child prints, line by line, each split into words; read on a thread of its own so
    that a test can wait for the next one with a timeout."""

    def __init__(self, stream):
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self._queue.put(line.split())

    def empty(self):
        """Whether every line printed so far has been taken."""
        return self._queue.empty()

    def next(self, timeout=10):
        """The next line; None if none comes in time."""
        try:
            return self._queue.get(timeout=timeout)
        except queue.Empty:
            return None

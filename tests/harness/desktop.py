#!/usr/bin/python3
"""A private headless desktop for Lumivel's end-to-end tests.

One instance owns an Xvfb display, openbox, a session bus and a system bus, and
on request trayer, systemd-logind, gnome-session and xfce4-power-manager. None
of it is shared with the machine or with another instance, so tests can run in
parallel.

As a module:
    with Desktop(tray=True, logind=True) as d:
        app = d.spawn([...])
        assert d.wait_for(lambda: d.logind_inhibitors())

As a wrapper (used by CTest):
    desktop.py [--no-tray] [--no-logind] [--gnome] [--xfce] -- CMD ARGS...
"""

import argparse
import ctypes
import ctypes.util
import glob
import json
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import escape as _xml_escape

HERE = os.path.dirname(os.path.abspath(__file__))
DPMS_SHIM_SRC = os.path.join(HERE, "dpms-shim.c")

LOGIND = "/lib/systemd/systemd-logind"
GNOME_SESSION = "/usr/libexec/gnome-session-binary"

# Every process of an instance inherits this, so leftovers can be found by it.
MARKER_VAR = "LUMIVEL_DESKTOP"

START_TIMEOUT = 15.0
STOP_GRACE = 3.0

# Outer-session variables that would point our children at the machine's own desktop.
_STRIP_ENV = (
    "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "SESSION_MANAGER",
    "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE", "NOTIFY_SOCKET",
    "LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES", "INVOCATION_ID", "JOURNAL_STREAM",
    "XDG_SESSION_ID", "XDG_SESSION_TYPE", "XDG_SESSION_CLASS", "XDG_SESSION_DESKTOP",
    "XDG_CURRENT_DESKTOP", "XDG_SEAT", "XDG_VTNR", "XDG_ACTIVATION_TOKEN",
    "DESKTOP_SESSION", "GDMSESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_STARTUP_ID",
)

_LOGIND_CONF = """[Login]
NAutoVTs=0
ReserveVT=0
KillUserProcesses=no
RemoveIPC=no
HandlePowerKey=ignore
HandleRebootKey=ignore
HandleSuspendKey=ignore
HandleHibernateKey=ignore
HandleLidSwitch=ignore
HandleLidSwitchExternalPower=ignore
HandleLidSwitchDocked=ignore
IdleAction=ignore
"""

# xfpm's own tray icon would sit next to ours in trayer.
_XFPM_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-power-manager" version="1.0">
  <property name="xfce4-power-manager" type="empty">
    <property name="show-tray-icon" type="bool" value="false"/>
  </property>
</channel>
"""


class DesktopError(RuntimeError):
    """The desktop, or one of its services, did not do what was asked."""


# ---------------------------------------------------------------- processes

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


# ---------------------------------------------------------------- X queries

class _X:
    """A few Xlib calls through ctypes: selection owners and window properties."""

    _lib = None
    _handler = None

    @classmethod
    def lib(cls):
        if cls._lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            vp, ul, cp = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p
            lib.XOpenDisplay.restype = vp
            lib.XOpenDisplay.argtypes = [cp]
            lib.XCloseDisplay.argtypes = [vp]
            lib.XInternAtom.restype = ul
            lib.XInternAtom.argtypes = [vp, cp, ctypes.c_int]
            lib.XGetSelectionOwner.restype = ul
            lib.XGetSelectionOwner.argtypes = [vp, ul]
            lib.XDefaultRootWindow.restype = ul
            lib.XDefaultRootWindow.argtypes = [vp]
            lib.XGetWindowProperty.restype = ctypes.c_int
            lib.XGetWindowProperty.argtypes = [
                vp, ul, ul, ctypes.c_long, ctypes.c_long, ctypes.c_int, ul,
                ctypes.POINTER(ul), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ul),
                ctypes.POINTER(ul), ctypes.POINTER(ctypes.c_void_p)]
            lib.XQueryTree.restype = ctypes.c_int
            lib.XQueryTree.argtypes = [
                vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)]
            lib.XFree.argtypes = [vp]
            # Xlib's default handler exits the process on BadWindow; windows
            # come and go while we look, so errors just mean "not there".
            handler_t = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp)
            cls._handler = handler_t(lambda dpy, ev: 0)
            lib.XSetErrorHandler.argtypes = [handler_t]
            lib.XSetErrorHandler.restype = vp
            lib.XSetErrorHandler(cls._handler)
            cls._lib = lib
        return cls._lib

    def __init__(self, display):
        self.lib()
        self.dpy = self._lib.XOpenDisplay(display.encode())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.dpy:
            self._lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def atom(self, name):
        return self._lib.XInternAtom(self.dpy, name.encode(), 0)

    def root(self):
        return self._lib.XDefaultRootWindow(self.dpy)

    def selection_owner(self, name):
        return self._lib.XGetSelectionOwner(self.dpy, self.atom(name))

    def prop(self, win, name):
        """(format, items) of a property; items are ints for format 32, bytes for 8."""
        ul = ctypes.c_ulong
        actual_type, fmt, nitems, after = ul(), ctypes.c_int(), ul(), ul()
        data = ctypes.c_void_p()
        status = self._lib.XGetWindowProperty(
            self.dpy, win, self.atom(name), 0, 1 << 20, 0, 0,  # AnyPropertyType
            ctypes.byref(actual_type), ctypes.byref(fmt), ctypes.byref(nitems),
            ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None, None
        try:
            n = nitems.value
            if fmt.value == 32:  # Xlib hands 32-bit items back as C longs
                return 32, list((ctypes.c_ulong * n).from_address(data.value))
            if fmt.value == 8:
                return 8, ctypes.string_at(data.value, n)
            return fmt.value, None
        finally:
            self._lib.XFree(data)

    def windows(self, win, name):
        fmt, items = self.prop(win, name)
        return items if fmt == 32 else []

    def wm_class(self, win):
        fmt, raw = self.prop(win, "WM_CLASS")
        if fmt != 8:
            return None
        parts = raw.split(b"\0")
        return tuple(p.decode(errors="replace") for p in parts[:2]) if len(parts) >= 2 else None

    def children(self, win):
        ul = ctypes.c_ulong
        root, parent = ul(), ul()
        kids = ctypes.POINTER(ul)()
        n = ctypes.c_uint()
        if not self._lib.XQueryTree(self.dpy, win, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(kids), ctypes.byref(n)):
            return []
        try:
            return [kids[i] for i in range(n.value)]
        finally:
            if kids:
                self._lib.XFree(kids)


# ---------------------------------------------------------------- the desktop

class Desktop:
    """A private desktop; use it as a context manager (see the module docstring)."""

    def __init__(self, tray=True, logind=True, gnome=False, xfce=False,
                 screen="1280x800x24", keep_tmp=False):
        self.want = {"tray": tray, "logind": logind, "gnome": gnome, "xfce": xfce}
        self.screen = screen
        self.keep_tmp = keep_tmp or bool(os.environ.get("LUMIVEL_DESKTOP_KEEP"))
        self.tmp = None
        self.display = None
        self.env = None
        self._procs = []          # (name, Popen) in start order
        self._spawned = []
        self._seen_pids = set()
        self._shim = None

    # -- lifecycle

    def __enter__(self):
        try:
            self._setup()
            # Start the services together and only then wait for each: they do not depend
            # on one another, and this saves most of their start-up time.
            waits = [getattr(self, "_launch_" + name)()
                     for name in ("logind", "gnome", "xfce", "tray") if self.want[name]]
            for wait in waits:
                wait()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Stop everything this instance started, newest first, and remove its files."""
        for proc in reversed(self._spawned):
            if proc.returncode is None or _group_pids(proc.pid):
                _terminate(proc)
        self._spawned.clear()
        while self._procs:
            name, proc = self._procs.pop()
            self._stop_proc(name, proc)
        if self.tmp:
            # Anything that slipped out of its process group still carries the marker.
            for _ in range(3):
                left = marked_pids(self.tmp)
                if not left:
                    break
                for pid in left:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.05)
            if not self.keep_tmp:
                shutil.rmtree(self.tmp, ignore_errors=True)

    def _setup(self):
        self.tmp = tempfile.mkdtemp(prefix="lumivel-desktop-")
        t = self.tmp
        home = os.path.join(t, "home")
        for d in ("run", "logs", "run-systemd", "dbus-services", "autostart",
                  "home/.config", "home/.cache", "home/.local/share", "home/.local/state"):
            os.makedirs(os.path.join(t, d), exist_ok=True)
        os.chmod(os.path.join(t, "run"), 0o700)

        self.session_bus = f"unix:path={t}/session-bus"
        self.system_bus = f"unix:path={t}/system-bus"
        with open(os.path.join(t, "system-bus.conf"), "w") as f:
            f.write(self._bus_config("system", f"{t}/system-bus"))
        with open(os.path.join(t, "session-bus.conf"), "w") as f:
            f.write(self._bus_config("session", f"{t}/session-bus"))

        env = {k: v for k, v in os.environ.items() if k not in _STRIP_ENV}
        env.update({
            MARKER_VAR: t,
            "DBUS_SESSION_BUS_ADDRESS": self.session_bus,
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus,
            "XDG_RUNTIME_DIR": os.path.join(t, "run"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"),
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GDK_BACKEND": "x11",
        })
        self.env = env

        # The buses and the X server do not depend on each other: start all three, then wait.
        sysbus, sys_r = self._start_with_fd(
            "system-bus", ["dbus-daemon", f"--config-file={t}/system-bus.conf", "--nofork",
                           "--nopidfile", "--print-address={fd}"])
        sesbus, ses_r = self._start_with_fd(
            "session-bus", ["dbus-daemon", f"--config-file={t}/session-bus.conf", "--nofork",
                            "--nopidfile", "--print-address={fd}"])
        # Xvfb gets TERM when orphaned, so it removes its socket from the shared /tmp.
        xvfb, x_r = self._start_with_fd(
            "xvfb", ["Xvfb", "-displayfd", "{fd}", "-screen", "0", self.screen,
                     "-nolisten", "tcp", "-noreset"], deathsig="TERM")
        try:
            for name, proc, fd in (("system-bus", sysbus, sys_r), ("session-bus", sesbus, ses_r),
                                   ("xvfb", xvfb, x_r)):
                line = _read_line(fd, proc, START_TIMEOUT)
                if not line:
                    self._fail(name, "did not come up")
                if name == "xvfb":
                    self.display = ":" + line
        finally:
            for fd in (sys_r, ses_r, x_r):
                os.close(fd)
        env["DISPLAY"] = self.display

        ob = self._start("openbox", ["openbox", "--sm-disable"])
        self._wait(ob, "openbox", self.wm_running)

    @staticmethod
    def _bus_config(kind, path):
        # No service directories: nothing may be bus-activated from the machine's own files.
        return (
            "<busconfig>\n"
            f"  <type>{kind}</type>\n"
            f"  <listen>unix:path={_xml_escape(path)}</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow user=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "  </policy>\n"
            "</busconfig>\n")

    # -- process plumbing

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

    def _fail(self, name, what):
        raise DesktopError(f"{name} {what}\n--- {name} log ---\n{self._log_tail(name)}")

    def _wait(self, proc, name, ready, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if ready():
                return
            if proc.poll() is not None:
                self._fail(name, f"exited with status {proc.returncode} before it was ready")
            if time.monotonic() > deadline:
                self._fail(name, f"was not ready after {timeout:.0f} s")
            time.sleep(0.01)

    def _wait_name(self, proc, name, bus, bus_name, timeout=START_TIMEOUT):
        """Wait for bus_name to get an owner, failing early if proc dies."""
        waiter = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--", "gdbus", "wait", "--address", bus,
             "--timeout", str(int(timeout) + 1), bus_name],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            self._wait(proc, name, lambda: waiter.poll() == 0, timeout)
        finally:
            if waiter.poll() is None:
                waiter.kill()
            waiter.wait()

    def spawn(self, argv, env=None, **kw):
        """Run argv on this desktop (env defaults to self.env) in its own process group.

        It is stopped at exit if still running."""
        proc = self._popen(argv, self.env if env is None else env, **kw)
        self._spawned.append(proc)
        return proc

    # -- window manager and tray

    def _x(self):
        return _X(self.display)

    def wm_running(self):
        with self._x() as x:
            if not x.dpy or not x.selection_owner("WM_S0"):
                return False
            return bool(x.windows(x.root(), "_NET_SUPPORTING_WM_CHECK"))

    def tray_owner(self):
        """Window owning the system tray selection, 0 if no tray host runs."""
        with self._x() as x:
            return x.selection_owner("_NET_SYSTEM_TRAY_S0") if x.dpy else 0

    def client_list(self):
        """Windows openbox manages (_NET_CLIENT_LIST)."""
        with self._x() as x:
            return x.windows(x.root(), "_NET_CLIENT_LIST") if x.dpy else []

    def window_class(self, win):
        """(instance, class) from WM_CLASS, or None."""
        with self._x() as x:
            return x.wm_class(win) if x.dpy else None

    def tray_icons(self):
        """WM_CLASS of every window embedded in trayer's panel."""
        return [cls for _, cls in self.tray_icon_windows()]

    def tray_icon_windows(self, x=None):
        """(window, WM_CLASS) of every window embedded in trayer's panel; x, an open
        connection, saves opening one."""
        if x is None:
            with self._x() as x:
                return self.tray_icon_windows(x) if x.dpy else []
        out = []
        # openbox reparents the panel into a frame, so search the whole tree.
        stack, panels = [x.root()], []
        while stack:
            w = stack.pop()
            cls = x.wm_class(w)
            if cls and cls[1].lower() == "trayer" and cls[0] == "panel":
                panels.append(w)
            else:
                stack.extend(x.children(w))
        stack = [c for p in panels for c in x.children(p)]
        while stack:
            w = stack.pop()
            cls = x.wm_class(w)
            if cls:
                out.append((w, cls))
            stack.extend(x.children(w))
        return out

    def windows_of(self, pid):
        """(managed, embedded): a process's windows in the window manager's list and in
        trayer's panel, told by their _NET_WM_PID."""
        with self._x() as x:
            if not x.dpy:
                return [], []

            def owned(w):
                return x.windows(w, "_NET_WM_PID")[:1] == [pid]

            managed = [w for w in x.windows(x.root(), "_NET_CLIENT_LIST") if owned(w)]
            embedded = [w for w, _ in self.tray_icon_windows(x) if owned(w)]
        return managed, embedded

    def geometry(self, win):
        """Where a window is on screen and whether it is viewable; None once it is gone."""
        res = subprocess.run(["xwininfo", "-display", self.display, "-id", str(win)],
                             env=self.env, capture_output=True, text=True)
        if res.returncode != 0:
            return None
        info = dict(re.findall(r"^\s*([A-Z][\w -]+):\s+(.*)$", res.stdout, re.M))
        return {"x": int(info["Absolute upper-left X"]),
                "y": int(info["Absolute upper-left Y"]),
                "width": int(info["Width"]), "height": int(info["Height"]),
                "viewable": info["Map State"] == "IsViewable"}

    def frame_extents(self, win):
        """(left, right, top, bottom) of the window manager's frame around a window."""
        with self._x() as x:
            ext = x.windows(win, "_NET_FRAME_EXTENTS") if x.dpy else []
        return tuple(ext) if len(ext) == 4 else (0, 0, 0, 0)

    def popups(self, kind):
        """Viewable top-level windows of a _NET_WM_WINDOW_TYPE kind ("POPUP_MENU",
        "TOOLTIP"), the ones no window manager frames: (window, WM_CLASS) pairs."""
        with self._x() as x:
            if not x.dpy:
                return []
            want = x.atom("_NET_WM_WINDOW_TYPE_" + kind)
            found = [(w, x.wm_class(w)) for w in x.children(x.root())
                     if want in x.windows(w, "_NET_WM_WINDOW_TYPE")]
        return [(w, cls) for w, cls in found if (self.geometry(w) or {}).get("viewable")]

    def start_tray(self):
        self._launch_tray()()

    def _launch_tray(self):
        if self._running("tray"):
            return _nothing
        proc = self._start("tray", ["trayer", "--edge", "bottom", "--align", "right",
                                    "--widthtype", "request", "--height", "32"])
        return lambda: self._wait(proc, "tray", lambda: bool(self.tray_owner()))

    def stop_tray(self):
        self._stop("tray")
        # The server drops the selection when trayer's connection goes; wait for that.
        self.wait_for(lambda: not self.tray_owner(), 2.0)

    def stop_xvfb(self):
        """The X server goes, as it does when the session ends; its clients lose the display.

        TERM, so it takes its socket out of the shared /tmp."""
        self._stop("xvfb")

    def selection_text(self, selection="CLIPBOARD"):
        """The text an X selection ("PRIMARY", "CLIPBOARD") holds now, or None."""
        script = (
            "import sys, gi\n"
            "gi.require_version('Gtk', '3.0')\n"
            "from gi.repository import Gtk, Gdk\n"
            "t = Gtk.Clipboard.get(Gdk.Atom.intern(sys.argv[1], False)).wait_for_text()\n"
            "sys.stdout.write('' if t is None else '=' + t)\n")
        res = subprocess.run([sys.executable, "-c", script, selection], env=self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=15)
        if res.returncode != 0:
            raise DesktopError("reading the selection failed: " + res.stderr.strip())
        return res.stdout[1:] if res.stdout.startswith("=") else None

    # -- logind

    def start_logind(self):
        self._launch_logind()()

    def _launch_logind(self):
        if self._running("logind"):
            return _nothing
        t = self.tmp
        conf = os.path.join(t, "logind.conf")
        with open(conf, "w") as f:
            f.write(_LOGIND_CONF)
        # Own /run/systemd (locks, sessions) and own config, seen only by this logind.
        script = (f"mount --bind {shlex.quote(t + '/run-systemd')} /run/systemd && "
                  f"mount --bind {shlex.quote(conf)} /etc/systemd/logind.conf && "
                  f"exec {LOGIND}")
        proc = self._start("logind", ["unshare", "--mount", "--propagation", "private",
                                      "sh", "-c", script])
        return lambda: self._wait_name(proc, "logind", self.system_bus, "org.freedesktop.login1")

    def stop_logind(self):
        self._stop("logind")

    # -- gnome-session

    def start_gnome(self):
        self._launch_gnome()()

    def _launch_gnome(self):
        if self._running("gnome"):
            return _nothing
        sessions = os.path.join(self.env["XDG_CONFIG_HOME"], "gnome-session", "sessions")
        os.makedirs(sessions, exist_ok=True)
        with open(os.path.join(sessions, "lumivel-test.session"), "w") as f:
            f.write("[GNOME Session]\nName=Lumivel test\nRequiredComponents=\n")
        # Its XSMP socket goes in a /tmp/.ICE-unix of our own, so nothing is left in the
        # shared /tmp even if it is killed. An empty autostart dir, or it starts
        # everything in /etc/xdg/autostart.
        ice = os.path.join(self.tmp, "ice-unix")
        os.makedirs(ice, exist_ok=True)
        os.chmod(ice, 0o1777)
        script = (f"mount --bind {shlex.quote(ice)} /tmp/.ICE-unix && exec {GNOME_SESSION} "
                  "--builtin --session=lumivel-test --disable-acceleration-check "
                  f"-a {shlex.quote(os.path.join(self.tmp, 'autostart'))}")
        proc = self._start("gnome", ["unshare", "--mount", "--propagation", "private",
                                     "sh", "-c", script])
        return lambda: self._wait_name(proc, "gnome", self.session_bus,
                                       "org.gnome.SessionManager")

    def stop_gnome(self):
        self._stop("gnome")

    # -- xfce4-power-manager

    def _build_shim(self):
        if self._shim is None:
            out = os.path.join(self.tmp, "dpms-shim.so")
            res = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", out, DPMS_SHIM_SRC],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if res.returncode != 0:
                raise DesktopError("could not build the DPMS shim:\n" + res.stdout)
            self._shim = out
        return self._shim

    def start_xfce(self):
        self._launch_xfce()()

    def _launch_xfce(self):
        if self._running("xfce"):
            return _nothing
        shim = self._build_shim()
        xml_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                               "xfce-perchannel-xml")
        os.makedirs(xml_dir, exist_ok=True)
        channel = os.path.join(xml_dir, "xfce4-power-manager.xml")
        if not os.path.exists(channel):
            with open(channel, "w") as f:
                f.write(_XFPM_CHANNEL)
        xfconfd = self._running("xfconfd")
        if not xfconfd:
            path = (glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd") or ["xfconfd"])[0]
            xfconfd = self._start("xfconfd", [path])

        def wait():
            # xfpm reads its settings at start, so xfconfd must be on the bus first.
            self._wait_name(xfconfd, "xfconfd", self.session_bus, "org.xfce.Xfconf")
            env = dict(self.env)
            env["LD_PRELOAD"] = (shim + " " + env.get("LD_PRELOAD", "")).strip()
            proc = self._start("xfce", ["xfce4-power-manager"], env=env)
            self._wait_name(proc, "xfce", self.session_bus, "org.freedesktop.PowerManagement")
        return wait

    def stop_xfce(self):
        self._stop("xfce", "xfconfd")

    # -- bus queries

    def _busctl(self, bus, *args):
        res = subprocess.run(["busctl", f"--address={bus}", "--json=short", "--timeout=5",
                              "--no-pager", "call"] + list(args),
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        if res.returncode != 0:
            raise DesktopError(f"busctl call {' '.join(args)}: {res.stderr.strip()}")
        return json.loads(res.stdout)["data"]

    def _bus_daemon(self, bus, method, *args):
        return self._busctl(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", method, *args)

    def bus_names(self, bus):
        """Every name on a bus (self.session_bus or self.system_bus), unique ones included."""
        return self._bus_daemon(bus, "ListNames")[0]

    def bus_names_of(self, bus, pid):
        """The names on a bus whose connection belongs to pid."""
        out = []
        for name in self.bus_names(bus):
            try:
                owner = self._bus_daemon(bus, "GetConnectionUnixProcessID", "s", name)[0]
            except DesktopError:
                continue  # gone since the list was made (busctl's own name, for one)
            if owner == pid:
                out.append(name)
        return out

    def introspect(self, bus, name, path="/"):
        """The introspection XML a connection gives for an object path."""
        return self._busctl(bus, name, path, "org.freedesktop.DBus.Introspectable",
                            "Introspect")[0]

    def logind_inhibitors(self):
        rows = self._busctl(self.system_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "ListInhibitors")[0]
        keys = ("what", "who", "why", "mode", "uid", "pid")
        return [dict(zip(keys, row)) for row in rows]

    def gnome_call(self, path, iface, method, *args):
        """Calls a method of gnome-session on the private session bus; returns the reply."""
        return self._busctl(self.session_bus, "org.gnome.SessionManager", path, iface, method,
                            *args)

    def gnome_inhibited(self, flags=4):
        return bool(self.gnome_call("/org/gnome/SessionManager", "org.gnome.SessionManager",
                                "IsInhibited", "u", str(flags))[0])

    def gnome_inhibitor_details(self):
        """[{app_id, reason, flags}] for each inhibitor gnome-session holds."""
        out = []
        paths = self.gnome_call("/org/gnome/SessionManager", "org.gnome.SessionManager",
                            "GetInhibitors")[0]
        for path in paths:
            iface = "org.gnome.SessionManager.Inhibitor"
            try:
                out.append({
                    "app_id": self.gnome_call(path, iface, "GetAppId")[0],
                    "reason": self.gnome_call(path, iface, "GetReason")[0],
                    "flags": self.gnome_call(path, iface, "GetFlags")[0],
                })
            except DesktopError:
                pass  # released while we were asking
        return out

    def gnome_inhibitors(self):
        return [i["app_id"] for i in self.gnome_inhibitor_details()]

    def _xfce(self, method):
        return self._busctl(self.session_bus, "org.freedesktop.PowerManagement",
                            "/org/freedesktop/PowerManagement/Inhibit",
                            "org.freedesktop.PowerManagement.Inhibit", method)[0]

    def xfce_inhibited(self):
        return bool(self._xfce("HasInhibit"))

    def xfce_inhibitors(self):
        return list(self._xfce("GetInhibitors"))

    # -- helpers

    @staticmethod
    def wait_for(pred, timeout=5.0, interval=0.02):
        """Poll pred until it is true; False after timeout. A query that fails counts as false."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if pred():
                    return True
            except DesktopError:
                pass
            if time.monotonic() >= deadline:
                return False
            time.sleep(interval)

    def screenshot(self, path):
        res = subprocess.run(["import", "-display", self.display, "-window", "root", path],
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        if res.returncode != 0:
            raise DesktopError("screenshot failed: " + res.stdout.strip())
        return path

    def pids(self):
        """Every process of this instance that is alive now, wherever it ended up."""
        live = {p for p in self._seen_pids if pid_alive(p)}
        if self.tmp:
            live |= set(marked_pids(self.tmp))
        return sorted(live)


# ---------------------------------------------------------------- command line

def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Run a command inside a private headless desktop.",
        usage="%(prog)s [--no-tray] [--no-logind] [--gnome] [--xfce] -- CMD [ARGS...]")
    ap.add_argument("--no-tray", action="store_true", help="do not start trayer")
    ap.add_argument("--no-logind", action="store_true", help="do not start systemd-logind")
    ap.add_argument("--gnome", action="store_true", help="start gnome-session")
    ap.add_argument("--xfce", action="store_true", help="start xfce4-power-manager")
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    args = ap.parse_args(argv)
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        ap.error("no command given")

    child = None
    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)
        if child is None or len(stopping) > 1:
            raise KeyboardInterrupt
        _killpg(child.pid, signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)

    name = os.path.basename(sys.argv[0])
    d = Desktop(tray=not args.no_tray, logind=not args.no_logind, gnome=args.gnome,
                xfce=args.xfce)
    try:
        d.__enter__()
    except (DesktopError, OSError) as e:
        print(f"{name}: the desktop did not come up: {e}", file=sys.stderr)
        return 125
    except KeyboardInterrupt:
        return 128 + (stopping[0] if stopping else signal.SIGINT)
    try:
        try:
            # Dies with us even if we are killed outright (a CTest timeout).
            child = d.spawn(["setpriv", "--pdeathsig", "KILL", "--"] + cmd)
        except OSError as e:
            print(f"{name}: cannot run {cmd[0]}: {e}", file=sys.stderr)
            return 127
        rc = child.wait()
        return rc if rc >= 0 else 128 - rc
    except KeyboardInterrupt:
        return 128 + (stopping[0] if stopping else signal.SIGINT)
    finally:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        d.close()


if __name__ == "__main__":
    sys.exit(main())

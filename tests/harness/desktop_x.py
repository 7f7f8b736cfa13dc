"""What the private desktop's X server shows: windows, their classes and places, the tray's
icons, selections and screenshots. Queries only: nothing here changes what is on the desktop."""

import ctypes
import ctypes.util
import re
import subprocess
import sys

from desktop_processes import DesktopError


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


class XQueries:
    """Desktop's questions to its X server; needs self.display and self.env."""

    # -- windows and the tray

    def x_connection(self):
        """A connection of its own to the desktop's X server, for a with block."""
        return _X(self.display)

    def wm_running(self):
        with self.x_connection() as x:
            if not x.dpy or not x.selection_owner("WM_S0"):
                return False
            return bool(x.windows(x.root(), "_NET_SUPPORTING_WM_CHECK"))

    def tray_owner(self):
        """Window owning the system tray selection, 0 if no tray host runs."""
        with self.x_connection() as x:
            return x.selection_owner("_NET_SYSTEM_TRAY_S0") if x.dpy else 0

    def client_list(self):
        """Windows openbox manages (_NET_CLIENT_LIST)."""
        with self.x_connection() as x:
            return x.windows(x.root(), "_NET_CLIENT_LIST") if x.dpy else []

    def window_class(self, win):
        """(instance, class) from WM_CLASS, or None."""
        with self.x_connection() as x:
            return x.wm_class(win) if x.dpy else None

    def tray_icons(self):
        """WM_CLASS of every window embedded in trayer's panel."""
        return [cls for _, cls in self.tray_icon_windows()]

    def tray_icon_windows(self, x=None):
        """(window, WM_CLASS) of every window embedded in trayer's panel; x, an open
        connection, saves opening one."""
        if x is None:
            with self.x_connection() as x:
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
        with self.x_connection() as x:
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
        with self.x_connection() as x:
            ext = x.windows(win, "_NET_FRAME_EXTENTS") if x.dpy else []
        return tuple(ext) if len(ext) == 4 else (0, 0, 0, 0)

    def popups(self, kind):
        """Viewable top-level windows of a _NET_WM_WINDOW_TYPE kind ("POPUP_MENU",
        "TOOLTIP"), the ones no window manager frames: (window, WM_CLASS) pairs."""
        with self.x_connection() as x:
            if not x.dpy:
                return []
            want = x.atom("_NET_WM_WINDOW_TYPE_" + kind)
            found = [(w, x.wm_class(w)) for w in x.children(x.root())
                     if want in x.windows(w, "_NET_WM_WINDOW_TYPE")]
        return [(w, cls) for w, cls in found if (self.geometry(w) or {}).get("viewable")]

    # -- selections and pictures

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

    def screenshot(self, path):
        res = subprocess.run(["import", "-display", self.display, "-window", "root", path],
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        if res.returncode != 0:
            raise DesktopError("screenshot failed: " + res.stdout.strip())
        return path

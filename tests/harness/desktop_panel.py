"""xfce4-panel as the private desktop's StatusNotifierItem host, and what a test asks of the
items it shows: the watcher's list, an item's properties and menu, the signals it sends, and
where the panel draws it.

The panel has one plugin, the status tray, along the top of the screen. Alone it is both
hosts: StatusNotifierItem (its watcher, org.kde.StatusNotifierWatcher) and XEmbed (it claims
_NET_SYSTEM_TRAY_S0). Started while trayer runs, it leaves the XEmbed tray to trayer: its
status tray would take the selection from trayer and put up an error box when it could not
have it, so it runs with a preload (tray-claim-shim.c) that answers that one claim without
reaching the X server. trayer never takes the selection from another holder, nor later when
it comes free, so the other way round cannot be had: trayer started while the panel holds
the selection is no XEmbed host."""

import io
import os
import subprocess
import threading

from PIL import Image

from desktop_processes import DesktopError, _nothing

HERE = os.path.dirname(os.path.abspath(__file__))
CLAIM_SHIM_SRC = os.path.join(HERE, "tray-claim-shim.c")

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"

# The panel's plugins run in a process of their own, whose windows have this class.
PLUGIN_CLASS = "wrapper-2.0"

# A configuration of its own, so it does not ask on its first start how to set itself up.
_PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def split_item(item):
    """(bus name, object path) of an entry of the watcher's list ("NAME/PATH", or NAME)."""
    name, slash, path = item.partition("/")
    return name, "/" + path if slash else ITEM_PATH


def _pixmaps(data):
    return [(w, h, bytes(pixels)) for w, h, pixels in data]


def _item_value(v):
    """A property busctl gives as {"type", "data"}: pixmaps and the tooltip made tuples."""
    if v["type"] == "a(iiay)":
        return _pixmaps(v["data"])
    if v["type"] == "(sa(iiay)ss)":
        icon, pixmaps, title, text = v["data"]
        return icon, _pixmaps(pixmaps), title, text
    return v["data"]


def _menu_entry(node):
    """A dbusmenu layout node, (id, properties, children), with the protocol's defaults."""
    entry_id, props, children = node
    p = {k: v["data"] for k, v in props.items()}
    return {"id": entry_id, "label": p.get("label", ""), "type": p.get("type", "standard"),
            "enabled": p.get("enabled", True), "visible": p.get("visible", True),
            "children": [_menu_entry(c["data"]) for c in children]}


def find_picture(shot, picture, tolerance=12):
    """Where picture (RGBA) shows in shot, as the (x, y) of its top-left corner, or None.

    Only its opaque pixels are compared: the others are blended with whatever is behind them.
    A host may scale another size of the icon to the one it draws, which moves single pixels
    a long way, so the picture is there where the pixels differ by tolerance or less on the
    average (each by its channel that differs most); the closest such place wins."""
    pic = picture.convert("RGBA").load()
    pw, ph = picture.size
    opaque = [(x, y, pic[x, y][:3]) for y in range(ph) for x in range(pw) if pic[x, y][3] == 255]
    if not opaque:
        raise ValueError("the picture has no opaque pixel")
    scr = shot.convert("RGB").load()
    best, limit = None, tolerance * len(opaque)
    for oy in range(shot.size[1] - ph + 1):
        for ox in range(shot.size[0] - pw + 1):
            total = 0
            for x, y, rgb in opaque:
                total += max(abs(a - b) for a, b in zip(scr[ox + x, oy + y], rgb))
                if total > limit:
                    break
            else:
                best, limit = (ox, oy), total
    return best


class SignalLog:
    """The signals of one interface that one bus name sends, each with the wall-clock time
    dbus-monitor saw it. Ready when made; stopped with the desktop, or by close()."""

    def __init__(self, desktop, sender, interface):
        owner = desktop.bus_daemon(desktop.session_bus, "GetNameOwner", "s", sender)[0]
        rule = f"type='signal',sender='{owner}',interface='{interface}'"
        self.proc = desktop.spawn(["dbus-monitor", "--address", desktop.session_bus, rule],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.interface = interface
        self._seen = []
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self._ready.wait(10):
            raise DesktopError("dbus-monitor did not start")

    def _read(self):
        for line in self.proc.stdout:
            if not line.startswith("signal "):
                continue
            fields = dict(f.split("=", 1) for f in line.replace(";", "").split() if "=" in f)
            if fields.get("member") == "NameLost":
                self._ready.set()  # it says so once it is a monitor
            elif fields.get("interface") == self.interface:
                self._seen.append((float(fields["time"]), fields["member"]))

    def signals(self):
        """(time, member) of each signal so far, oldest first."""
        return list(self._seen)

    def count(self, member):
        return sum(1 for _, m in self._seen if m == member)

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class PanelHost:
    """Desktop's xfce4-panel; uses the plumbing of Processes and Services."""

    # -- the panel

    def start_panel(self):
        self._launch_panel()()

    def _launch_panel(self):
        if self._running("panel"):
            return _nothing
        self._xfconf_channel("xfce4-panel", _PANEL_CHANNEL)
        xfconfd_up = self._launch_xfconfd()
        env = dict(self.env)
        # trayer starts first when both come with the desktop.
        claims_tray = not self._running("tray")
        if not claims_tray:
            shim = self._build_shim(CLAIM_SHIM_SRC)
            env["LD_PRELOAD"] = (shim + " " + env.get("LD_PRELOAD", "")).strip()

        def wait():
            # The panel reads its plugins from xfconfd as it starts.
            xfconfd_up()
            proc = self._start("panel", ["xfce4-panel", "--sm-client-disable"], env=env)
            self._wait_name(proc, "panel", self.session_bus, WATCHER)
            self._wait(proc, "panel", lambda: self._host_up(claims_tray))
        return wait

    def _host_up(self, claims_tray):
        try:
            if not self.sni_host_registered():
                return False
        except DesktopError:
            return False
        return not claims_tray or bool(self.tray_owner())

    def stop_panel(self):
        self._stop("panel")
        # The bus lets the watcher's name go once it sees the connection closed.
        self.wait_for(lambda: WATCHER not in self.bus_names(self.session_bus), 5.0)

    def restart_panel(self):
        self.stop_panel()
        self.start_panel()

    # -- the watcher and its items

    def _watcher_property(self, name):
        return self.busctl(self.session_bus, WATCHER, WATCHER_PATH,
                           "org.freedesktop.DBus.Properties", "Get", "ss", WATCHER,
                           name)[0]["data"]

    def sni_host_registered(self):
        return bool(self._watcher_property("IsStatusNotifierHostRegistered"))

    def sni_items(self):
        """The watcher's RegisteredStatusNotifierItems: "NAME/PATH" for each item."""
        return list(self._watcher_property("RegisteredStatusNotifierItems"))

    def sni_props(self, item):
        """Every property of an item's org.kde.StatusNotifierItem, by name, as Python values:
        pixmaps as [(width, height, ARGB bytes)], the tooltip as a tuple of its four parts."""
        name, path = split_item(item)
        props = self.busctl(self.session_bus, name, path, "org.freedesktop.DBus.Properties",
                            "GetAll", "s", ITEM_INTERFACE)[0]
        return {key: _item_value(v) for key, v in props.items()}

    def sni_prop(self, item, prop):
        """One property of an item, as sni_props gives it."""
        name, path = split_item(item)
        return _item_value(self.busctl(self.session_bus, name, path,
                                       "org.freedesktop.DBus.Properties", "Get", "ss",
                                       ITEM_INTERFACE, prop)[0])

    def dbusmenu_layout(self, service, path):
        """The entries of a com.canonical.dbusmenu menu, each a dict of its id, label, type,
        enabled, visible and children (its submenu's entries)."""
        # Depth -1, the whole tree: after "--", which busctl would read as an option.
        reply = self.busctl(self.session_bus, "--", service, path, "com.canonical.dbusmenu",
                            "GetLayout", "iias", "0", "-1", "0")
        return _menu_entry(reply[1])["children"]

    def sni_signals(self, service, interface=ITEM_INTERFACE):
        """A SignalLog of what service sends on interface, from now on."""
        return SignalLog(self, service, interface)

    # -- what the panel shows

    def panel_tray_windows(self):
        """The viewable windows of the status tray inside the panel, where it draws its items;
        [] while no panel is mapped."""
        with self.x_connection() as x:
            if not x.dpy:
                return []
            stack = [w for w in x.windows(x.root(), "_NET_CLIENT_LIST")
                     if (x.wm_class(w) or ("",))[0] == "xfce4-panel"]
            found = []
            while stack:
                w = stack.pop()
                if (x.wm_class(w) or ("",))[0] == PLUGIN_CLASS:
                    found.append(w)
                else:
                    stack.extend(x.children(w))
        return [w for w in found if (self.geometry(w) or {}).get("viewable")]

    def panel_xembed_icons(self):
        """WM_CLASS of every XEmbed icon docked in the panel's status tray."""
        with self.x_connection() as x:
            if not x.dpy:
                return []
            stack = [c for w in self.panel_tray_windows() for c in x.children(w)]
            found = []
            while stack:
                w = stack.pop()
                cls = x.wm_class(w)
                if cls:
                    found.append(cls)
                stack.extend(x.children(w))
        return found

    def screen_image(self):
        """The whole screen now, as a PIL image."""
        res = subprocess.run(["import", "-display", self.display, "-window", "root", "png:-"],
                             env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=20)
        if res.returncode != 0:
            raise DesktopError("screenshot failed: " + res.stderr.decode(errors="replace"))
        return Image.open(io.BytesIO(res.stdout))

    def find_in_panel(self, picture):
        """Where the status tray shows picture: its {x, y, width, height} on screen, or None."""
        shot = self.screen_image()
        for win in self.panel_tray_windows():
            geo = self.geometry(win)
            if not geo:
                continue
            area = shot.crop((geo["x"], geo["y"], geo["x"] + geo["width"],
                              geo["y"] + geo["height"]))
            spot = find_picture(area, picture)
            if spot:
                return {"x": geo["x"] + spot[0], "y": geo["y"] + spot[1],
                        "width": picture.size[0], "height": picture.size[1]}
        return None

    def wait_in_panel(self, picture, timeout=10.0):
        """find_in_panel, polled until the picture shows or timeout passes."""
        found = []
        self.wait_for(lambda: found.append(self.find_in_panel(picture)) or found[-1],
                      timeout, interval=0.2)
        return found[-1] if found else None

    def panel_menu(self):
        """The menu the status tray has open for an item, or None."""
        menus = [w for w, c in self.popups("POPUP_MENU") if c and c[0] == PLUGIN_CLASS]
        return menus[0] if menus else None

"""MATE's panel on the private desktop, and what a test asks of it: its notification area, the
StatusNotifierItem host, and where it draws an item.

The panel is one toplevel along the bottom holding the notification area alone. Its applets
run as processes of their own, which the panel asks for on the bus; the buses read no service
folder, so the notification area's factory is started by hand first. That process owns the
watcher, registers a host of its own (org.kde.StatusNotifierHost-PID-1) and claims the XEmbed
tray, so trayer stays out. It draws an item's IconName from the icon theme, or the theme's
image-missing where the theme lacks the name, and the item's pixmaps only where it has none,
at the panel's height."""

import os
import re

from desktop_panel import WATCHER, find_picture

NOTIFICATION_AREA = "/usr/lib/mate-panel/notification-area-applet"
FACTORY = "org.mate.panel.applet.NotificationAreaAppletFactory"
PANEL_SIZE = 32
# The panel's layout, in the key file that every MATE program but the session reads.
PANEL_SETTINGS = f"""
[org/mate/panel/general]
toplevel-id-list=['bottom']
object-id-list=['notification-area']

[org/mate/panel/toplevels/bottom]
orientation='bottom'
size={PANEL_SIZE}
expand=true
screen=0

[org/mate/panel/objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='bottom'
position=0
locked=true
"""


class MatePanel:
    """The panel's part of the MATE mixin (desktop_mate); uses the plumbing of Processes and
    the X and bus queries of XQueries and Services."""

    def _start_notification_area(self, env=None):
        return self._start("notification-area", [NOTIFICATION_AREA], env=env)

    def _wait_panel(self, area, env=None):
        """Starts the panel once the notification area's factory is on the bus, and waits for
        the area to be the host and the XEmbed tray."""
        self._wait_name(area, "notification-area", self.session_bus, FACTORY)
        panel = self._start("mate-panel", ["mate-panel"], env=env)
        self._wait_name(area, "notification-area", self.session_bus, WATCHER)
        self._wait(panel, "mate-panel", lambda: self.mate_hosts() == [area.pid]
                   and bool(self.tray_owner()))

    def stop_mate_panel(self):
        """The panel and its notification area go, as when both are killed."""
        self._stop("mate-panel", "notification-area")
        self.wait_for(lambda: WATCHER not in self.bus_names(self.session_bus), 5.0)
        self.wait_for(lambda: not self.tray_owner(), 5.0)

    def start_mate_panel(self, data_dirs=None):
        """The notification area and the panel; data_dirs, folders put before the machine's
        in both programs' XDG_DATA_DIRS (where an install put its icons, say)."""
        env = dict(self.env)
        if data_dirs:
            env["XDG_DATA_DIRS"] = os.pathsep.join(
                list(data_dirs) + [env.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"])
        self._wait_panel(self._start_notification_area(env), env)

    def restart_mate_panel(self, data_dirs=None):
        self.stop_mate_panel()
        self.start_mate_panel(data_dirs)

    def mate_hosts(self):
        """The pids in the names org.kde.StatusNotifierHost-PID-N on the bus."""
        found = (re.fullmatch(r"org\.kde\.StatusNotifierHost-(\d+)-\d+", name)
                 for name in self.bus_names(self.session_bus))
        return sorted(int(f.group(1)) for f in found if f)

    # -- what the panel shows

    def mate_panel_window(self):
        """The panel's window along the bottom, or None."""
        for win in self.client_list():
            if (self.window_class(win) or ("",))[0] == "mate-panel":
                geo = self.geometry(win)
                if geo and geo["viewable"]:
                    return win
        return None

    def mate_tray_window(self):
        """The notification area's window inside the panel, as wide as the items it draws;
        None while there is none."""
        panel = self.mate_panel_window()
        if not panel:
            return None
        with self.x_connection() as x:
            stack, found = [panel], []
            while stack:
                win = stack.pop()
                if (x.wm_class(win) or ("",))[0] == "notification-area-applet":
                    found.append(win)
                else:
                    stack.extend(x.children(win))
        found = [w for w in found if (self.geometry(w) or {}).get("viewable")]
        return found[0] if found else None

    def _mate_tray_shot(self):
        win = self.mate_tray_window()
        geo = win and self.geometry(win)
        if not geo:
            return None, None
        return geo, self.screen_image().crop((geo["x"], geo["y"], geo["x"] + geo["width"],
                                              geo["y"] + geo["height"]))

    def mate_tray_image(self):
        """What the notification area shows now, as a PIL image; None while there is none."""
        return self._mate_tray_shot()[1]

    def find_in_mate_panel(self, picture):
        """Where the notification area shows picture: its {x, y, width, height} on screen,
        or None."""
        geo, shot = self._mate_tray_shot()
        spot = shot and find_picture(shot, picture)
        if not spot:
            return None
        return {"x": geo["x"] + spot[0], "y": geo["y"] + spot[1],
                "width": picture.size[0], "height": picture.size[1]}

    def wait_in_mate_panel(self, picture, timeout=10.0):
        """find_in_mate_panel, polled until the picture shows or timeout passes."""
        found = []
        self.wait_for(lambda: found.append(self.find_in_mate_panel(picture)) or found[-1],
                      timeout, interval=0.25)
        return found[-1] if found else None

"""KDE Plasma 5.27 on the private desktop, on X11 under Xvfb: its StatusNotifierItem watcher (a
module of kded5), its tray as the host (plasmawindowed's system tray alone, or plasmashell with
its panel), xembedsniproxy, which shows XEmbed icons in that tray, and its power manager,
PowerDevil. What a test asks of them: the hosts' names, where the tray draws an item, its menu,
PowerDevil's inhibitions.

On a Desktop(plasma=KIND):
    "watcher"   kded5 with its watcher alone: no host draws anything.
    "tray"      that, and plasmawindowed's system tray, a 160x160 window.
    "shell"     that, and plasmashell, whose panel along the bottom holds the tray and a clock.
Desktop(plasma_xembed=True) adds xembedsniproxy, and Desktop(powerdevil=S) PowerDevil, which
suspends after S seconds without input (it reads X's idle time), through logind and the stand-in
for systemd, both of which it brings along: d.suspend_jobs() tells when, and d.touch_x() starts
its idle time again. kactivitymanagerd comes with kded5: kded5 runs
kconf_update as it starts, and one of its scripts waits for the activity manager (kded5 gives
up on it after 30 s); plasmashell will not load without it.

No module is loaded into kded5 but the watcher (without KDE_FULL_SESSION it loads none by
itself). Plasma's own activation files stay unread: the buses read no service folder."""

import os

from desktop_processes import DesktopError, _nothing
from desktop_panel import WATCHER, find_picture, split_item

LIBEXEC = "/usr/lib/x86_64-linux-gnu/libexec"
ACTIVITY_MANAGER = os.path.join(LIBEXEC, "kactivitymanagerd")
POWERDEVIL = os.path.join(LIBEXEC, "org_kde_powerdevil")
POLICY_AGENT = ("org.kde.Solid.PowerManagement.PolicyAgent",
                "/org/kde/Solid/PowerManagement/PolicyAgent",
                "org.kde.Solid.PowerManagement.PolicyAgent")
PM_INHIBIT = ("org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
              "org.freedesktop.PowerManagement.Inhibit")
# PowerDevil enforces an inhibition only this long after it is taken; one let go sooner it
# never enforces.
INHIBIT_DELAY = 5
HOST_PREFIX = "org.kde.StatusNotifierHost-"
PLASMA_KINDS = ("watcher", "tray", "shell")
# The tray's classes of window: plasmawindowed's own, or plasmashell's panel.
_HOST_CLASS = {"tray": "plasmawindowed", "shell": "plasmashell"}


# Its profiles; only the suspend after idleTime ms, to RAM, on AC and on battery alike.
_PROFILES = "".join(f"[{p}]\n[{p}][SuspendSession]\nidleTime={{ms}}\nsuspendType=1\n"
                    for p in ("AC", "Battery", "LowBattery"))


class Plasma:
    """The Plasma mixin of Desktop; uses the plumbing of Processes and Services. Needs
    self.plasma (one of PLASMA_KINDS, or None), self.plasma_xembed and self.powerdevil (its
    idle time in seconds, or None)."""

    def _kde_env(self):
        # Software rendering for Qt Quick: Xvfb has no GL worth the name.
        return dict(self.env, QT_QPA_PLATFORM="xcb", QT_QUICK_BACKEND="software")

    # -- kded5 and its watcher

    def start_kded(self):
        self._launch_kded()()

    def _launch_kded(self):
        if self._running("kded"):
            return _nothing
        env = self._kde_env()
        kamd = self._running("kamd") or self._start("kamd", [ACTIVITY_MANAGER], env=env)
        kded = self._start("kded", ["kded5"], env=env)

        def wait():
            self._wait_name(kamd, "kamd", self.session_bus, "org.kde.ActivityManager")
            self._wait_name(kded, "kded", self.session_bus, "org.kde.kded5")
            # It answers once kconf_update is done, a few seconds on a busy machine.
            self.busctl(self.session_bus, "--timeout=60", "org.kde.kded5", "/kded",
                        "org.kde.kded5", "loadModule", "s", "statusnotifierwatcher")
            self._wait_name(kded, "kded", self.session_bus, WATCHER)
        return wait

    def stop_kded(self):
        self._stop("kded")
        self.wait_for(lambda: WATCHER not in self.bus_names(self.session_bus), 5.0)

    # -- the tray

    def start_plasma(self, kind=None):
        """Starts what self.plasma names, or kind, which takes its place from now on."""
        self.plasma = kind or self.plasma
        self._launch_plasma()()

    def _launch_plasma(self):
        if self.plasma not in PLASMA_KINDS:
            raise DesktopError(f"no such Plasma: {self.plasma!r} (one of {PLASMA_KINDS})")
        kded_up = self._launch_kded()
        if self.plasma == "watcher" or self._running("plasma"):
            return kded_up
        if self.plasma == "tray":
            argv = ["plasmawindowed", "org.kde.plasma.systemtray"]
        else:
            argv = ["plasmashell", "--no-respawn"]
        proc = self._start("plasma", argv, env=self._kde_env())

        def wait():
            kded_up()
            self._wait(proc, "plasma", lambda: self.plasma_hosts() == [proc.pid],
                       timeout=self.KDE_TIMEOUT)
        return wait

    # Plasma loads its QML with software rendering: half a minute under load is no surprise.
    KDE_TIMEOUT = 120.0

    def stop_plasma(self):
        pid = self.service_pid("plasma")
        self._stop("plasma")
        self.wait_for(lambda: pid not in self.plasma_hosts(), 5.0)

    def restart_plasma(self):
        self.stop_plasma()
        self.start_plasma()

    def plasma_hosts(self):
        """The pids in the names org.kde.StatusNotifierHost-PID on the bus: Plasma's trays."""
        return sorted(int(n[len(HOST_PREFIX):]) for n in self.bus_names(self.session_bus)
                      if n.startswith(HOST_PREFIX) and n[len(HOST_PREFIX):].isdigit())

    # -- xembedsniproxy

    def _launch_plasma_xembed(self):
        if self._running("xembedsniproxy"):
            return _nothing
        proc = self._start("xembedsniproxy", ["xembedsniproxy"], env=self._kde_env())
        return lambda: self._wait(proc, "xembedsniproxy", lambda: bool(self.tray_owner()))

    # -- what the tray shows

    def plasma_xembed_icons(self):
        """The Id (the WM_CLASS instance) of every XEmbed icon xembedsniproxy shows as an item
        of its own."""
        pid = self.service_pid("xembedsniproxy")
        out = []
        for item in self.sni_items() if pid else []:
            name = split_item(item)[0]
            try:
                if self.bus_daemon(self.session_bus, "GetConnectionUnixProcessID", "s",
                                   name)[0] == pid:
                    out.append(self.sni_prop(item, "Id"))
            except DesktopError:
                pass  # gone while we asked
        return out

    def plasma_tray_window(self):
        """The window the tray draws in: plasmawindowed's, or plasmashell's panel; or None."""
        cls = _HOST_CLASS.get(self.plasma)
        pid = self.service_pid("plasma")
        if not cls or not pid:
            return None
        wins = [w for w in self.client_list() if (self.window_class(w) or ("",))[0] == cls]
        # The panel is the widest of plasmashell's windows.
        wins = [(g["width"], w) for w in wins
                for g in [self.geometry(w)] if g and g["viewable"]]
        return max(wins)[1] if wins else None

    def find_in_plasma(self, picture):
        """Where the tray shows picture: its {x, y, width, height} on screen, or None."""
        win = self.plasma_tray_window()
        geo = win and self.geometry(win)
        if not geo:
            return None
        shot = self.screen_image().crop((geo["x"], geo["y"], geo["x"] + geo["width"],
                                         geo["y"] + geo["height"]))
        spot = find_picture(shot, picture)
        if not spot:
            return None
        return {"x": geo["x"] + spot[0], "y": geo["y"] + spot[1],
                "width": picture.size[0], "height": picture.size[1]}

    def wait_in_plasma(self, picture, timeout=KDE_TIMEOUT):
        """find_in_plasma, polled until the picture shows or timeout passes."""
        found = []
        self.wait_for(lambda: found.append(self.find_in_plasma(picture)) or found[-1],
                      timeout, interval=0.25)
        return found[-1] if found else None

    def plasma_tooltip(self):
        """The picture of the tooltip the tray shows now, or None."""
        cls = _HOST_CLASS.get(self.plasma)
        tips = [w for w, c in self.popups("TOOLTIP") if c and c[0] == cls]
        geo = tips and self.geometry(tips[0])
        if not geo:
            return None
        return self.screen_image().crop((geo["x"], geo["y"], geo["x"] + geo["width"],
                                         geo["y"] + geo["height"]))

    def plasma_menu(self):
        """The menu the tray has open for an item, or None."""
        cls = _HOST_CLASS.get(self.plasma)
        menus = [w for w, c in self.popups("POPUP_MENU") if c and c[0] == cls]
        return menus[0] if menus else None

    # -- PowerDevil

    def _launch_powerdevil(self):
        if self._running("powerdevil"):
            return _nothing
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "powermanagementprofilesrc"),
                  "w") as f:
            f.write(_PROFILES.format(ms=int(self.powerdevil * 1000)))

        def wait():
            # It asks logind at start whether it can suspend at all, and never asks again:
            # the waits before this one saw to logind and the stand-in for systemd.
            proc = self._start("powerdevil", [POWERDEVIL], env=self._kde_env())
            self._wait_name(proc, "powerdevil", self.session_bus, PM_INHIBIT[0])
            self._wait_name(proc, "powerdevil", self.session_bus, POLICY_AGENT[0])
        return wait

    def stop_powerdevil(self):
        self._stop("powerdevil")

    def powerdevil_inhibitions(self):
        """(application, reason) of each inhibition PowerDevil enforces now."""
        return [tuple(i) for i in self.busctl(self.session_bus, *POLICY_AGENT,
                                              "ListInhibitions")[0]]

    def powerdevil_inhibited(self):
        return bool(self.busctl(self.session_bus, *PM_INHIBIT, "HasInhibit")[0])

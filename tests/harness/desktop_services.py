"""The private desktop's buses and the session services on them, gnome-session and
xfce4-power-manager, and what each says it holds; logind is in desktop_logind."""

import glob
import json
import os
import shlex
import subprocess
from xml.sax.saxutils import escape as _xml_escape

from desktop_processes import START_TIMEOUT, DesktopError, _nothing

HERE = os.path.dirname(os.path.abspath(__file__))
DPMS_SHIM_SRC = os.path.join(HERE, "dpms-shim.c")

GNOME_SESSION = "/usr/libexec/gnome-session-binary"

# xfpm's own tray icon would sit next to ours in trayer.
_XFPM_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-power-manager" version="1.0">
  <property name="xfce4-power-manager" type="empty">
    <property name="show-tray-icon" type="bool" value="false"/>
  </property>
</channel>
"""


class Services:
    """Desktop's bus services; uses the plumbing of desktop_processes.Processes."""

    # -- buses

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
        # The mount point is the folder every X session makes; a freshly booted machine that
        # never had one lacks it.
        try:
            os.mkdir("/tmp/.ICE-unix", 0o1777)
            os.chmod("/tmp/.ICE-unix", 0o1777)
        except FileExistsError:
            pass
        run_as, env = "", self.env
        if self.session_user is not None:
            # As the session's user, its logind lock is that user's, not root's. It needs a
            # place of its own for its ICE authority file.
            user = self.session_user
            os.chmod(self.tmp, 0o711)
            auth = os.path.join(self.tmp, "ice-auth")
            os.makedirs(auth, exist_ok=True)
            os.chown(auth, user, user)
            env = dict(env, ICEAUTHORITY=os.path.join(auth, "ICEauthority"))
            run_as = f"setpriv --reuid={user} --regid={user} --clear-groups -- "
        script = (f"mount --bind {shlex.quote(ice)} /tmp/.ICE-unix && exec {run_as}"
                  f"{GNOME_SESSION} --builtin --session=lumivel-test "
                  "--disable-acceleration-check "
                  f"-a {shlex.quote(os.path.join(self.tmp, 'autostart'))}")
        proc = self._start("gnome", ["unshare", "--mount", "--propagation", "private",
                                     "sh", "-c", script], env=env)
        return lambda: self._wait_name(proc, "gnome", self.session_bus,
                                       "org.gnome.SessionManager")

    def stop_gnome(self):
        self._stop("gnome")

    # -- for the Xfce services: preload shims, xfconfd and its settings

    def _build_shim(self, src):
        """A preload library built from src in the instance's folder, once."""
        out = os.path.join(self.tmp, os.path.basename(src)[:-2] + ".so")
        if not os.path.exists(out):
            res = subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", out, src, "-ldl"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if res.returncode != 0:
                raise DesktopError(f"could not build {os.path.basename(src)}:\n" + res.stdout)
        return out

    def _launch_xfconfd(self):
        """xfconfd, which xfce4-power-manager and xfce4-panel read their settings from."""
        proc = self._running("xfconfd")
        if not proc:
            path = (glob.glob("/usr/lib/*/xfce4/xfconf/xfconfd") or ["xfconfd"])[0]
            proc = self._start("xfconfd", [path])
        return lambda: self._wait_name(proc, "xfconfd", self.session_bus, "org.xfce.Xfconf")

    def _xfconf_channel(self, name, text):
        """Writes a channel's settings where xfconfd looks, unless they are there already."""
        xml_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                               "xfce-perchannel-xml")
        os.makedirs(xml_dir, exist_ok=True)
        channel = os.path.join(xml_dir, name + ".xml")
        if not os.path.exists(channel):
            with open(channel, "w") as f:
                f.write(text)

    # -- xfce4-power-manager

    def start_xfce(self):
        self._launch_xfce()()

    def _launch_xfce(self):
        if self._running("xfce"):
            return _nothing
        shim = self._build_shim(DPMS_SHIM_SRC)
        text = _XFPM_CHANNEL
        if self.xfce_sleep_after:
            # Its own inactivity suspend (sleep mode 1), in minutes; 1 is its shortest.
            text = text.replace("  </property>", (
                '    <property name="inactivity-on-ac" type="uint" value="%d"/>\n'
                '    <property name="inactivity-sleep-mode-on-ac" type="uint" value="1"/>\n'
                "  </property>") % self.xfce_sleep_after)
        self._xfconf_channel("xfce4-power-manager", text)
        xfconfd_up = self._launch_xfconfd()

        def wait():
            # xfpm reads its settings at start, so xfconfd must be on the bus first.
            xfconfd_up()
            env = dict(self.env)
            env["LD_PRELOAD"] = (shim + " " + env.get("LD_PRELOAD", "")).strip()
            proc = self._start("xfce", ["xfce4-power-manager"], env=env)
            self._wait_name(proc, "xfce", self.session_bus, "org.freedesktop.PowerManagement")
            # It owns its name a moment before its object is there to answer.
            self._wait(proc, "xfce", self._xfce_answers)
        return wait

    def _xfce_answers(self):
        try:
            self.xfce_inhibited()
        except DesktopError:
            return False
        return True

    def stop_xfce(self):
        self._stop("xfce")
        if not self._running("panel"):  # the panel reads its settings from it too
            self._stop("xfconfd")

    # -- bus queries

    def busctl(self, bus, *args):
        """Calls a method on a bus (self.session_bus or self.system_bus) with busctl's
        arguments (NAME PATH INTERFACE METHOD [SIGNATURE ARGS...]); the reply's values."""
        res = subprocess.run(["busctl", f"--address={bus}", "--json=short", "--timeout=5",
                              "--no-pager", "call"] + list(args),
                             env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        if res.returncode != 0:
            raise DesktopError(f"busctl call {' '.join(args)}: {res.stderr.strip()}")
        # A method that returns nothing prints nothing.
        return json.loads(res.stdout)["data"] if res.stdout.strip() else []

    def bus_daemon(self, bus, method, *args):
        """Calls a method of the bus itself, org.freedesktop.DBus."""
        return self.busctl(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", method, *args)

    def bus_names(self, bus):
        """Every name on a bus (self.session_bus or self.system_bus), unique ones included."""
        return self.bus_daemon(bus, "ListNames")[0]

    def bus_names_of(self, bus, pid):
        """The names on a bus whose connection belongs to pid."""
        out = []
        for name in self.bus_names(bus):
            try:
                owner = self.bus_daemon(bus, "GetConnectionUnixProcessID", "s", name)[0]
            except DesktopError:
                continue  # gone since the list was made (busctl's own name, for one)
            if owner == pid:
                out.append(name)
        return out

    def introspect(self, bus, name, path="/"):
        """The introspection XML a connection gives for an object path."""
        return self.busctl(bus, name, path, "org.freedesktop.DBus.Introspectable",
                           "Introspect")[0]

    def gnome_call(self, path, iface, method, *args):
        """Calls a method of gnome-session on the private session bus; returns the reply."""
        return self.busctl(self.session_bus, "org.gnome.SessionManager", path, iface, method,
                           *args)

    def gnome_inhibited(self, flags=4):
        return bool(self.gnome_call("/org/gnome/SessionManager", "org.gnome.SessionManager",
                                "IsInhibited", "u", str(flags))[0])

    def gnome_inhibitor_details(self):
        """[{app_id, reason, flags, xid}] for each inhibitor gnome-session holds."""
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
                    "xid": self.gnome_call(path, iface, "GetToplevelXid")[0],
                })
            except DesktopError:
                pass  # released while we were asking
        return out

    def gnome_inhibitors(self):
        return [i["app_id"] for i in self.gnome_inhibitor_details()]

    def _xfce(self, method):
        return self.busctl(self.session_bus, "org.freedesktop.PowerManagement",
                           "/org/freedesktop/PowerManagement/Inhibit",
                           "org.freedesktop.PowerManagement.Inhibit", method)[0]

    def xfce_inhibited(self):
        return bool(self._xfce("HasInhibit"))

    def xfce_inhibitors(self):
        return list(self._xfce("GetInhibitors"))

"""systemd-logind on the private desktop's system bus: started in a mount namespace of its own,
optionally with its idle action and a /sys/power that lets it go ahead; what it logs and what
locks it holds; a suspend as the user asks for one.

With Desktop(systemd=True) a stand-in for systemd (stand_in_systemd.py) owns
org.freedesktop.systemd1 there too, and logind's /sys/power lets it go ahead: a suspend then runs
its whole course through logind, the stand-in's suspend.target job included, and nothing is
suspended. suspend_jobs() tells when each was asked for."""

import os
import shlex
import subprocess

from desktop_processes import _nothing

HERE = os.path.dirname(os.path.abspath(__file__))
LOGIND = "/lib/systemd/systemd-logind"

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


# What the kernel offers to a machine that can suspend. This one cannot (its /sys/power/state is
# empty), and logind refuses any suspend as unsupported before it looks at locks; with these in
# its own view of /sys/power it goes ahead and hands the suspend to systemd, which is not on the
# private bus, so nothing is suspended.
_SYS_POWER = {"state": "freeze mem disk\n", "mem_sleep": "[s2idle] deep\n",
              "disk": "[platform] shutdown reboot suspend\n"}

POLKIT_STAND_IN = os.path.join(HERE, "stand_in_polkit.py")
SYSTEMD_STAND_IN = os.path.join(HERE, "stand_in_systemd.py")
# What logind says as it hands a suspend on; "nobody", the user who asks for one.
_SUSPEND_NOW = "The system will suspend now!"
_USER = 65534
NAME_SYSTEMD = "org.freedesktop.systemd1"

# logind's idle check is armed with 30 s accuracy: its action comes about every 30 s.
IDLE_ACTION_SEC = 2
IDLE_CHECK = 30


class Logind:
    """The logind mixin of Desktop; uses the plumbing of desktop_processes.Processes and the
    bus queries of desktop_services.Services."""

    def start_logind(self):
        self._launch_logind()()

    def _launch_logind(self):
        if self._running("logind"):
            return _nothing
        t = self.tmp
        conf = os.path.join(t, "logind.conf")
        text = _LOGIND_CONF
        # Own /run/systemd (locks, sessions) and own config, seen only by this logind.
        script = (f"mount --bind {shlex.quote(t + '/run-systemd')} /run/systemd && "
                  f"mount --bind {shlex.quote(conf)} /etc/systemd/logind.conf && ")
        if self.logind_idle:
            text = text.replace("IdleAction=ignore",
                                f"IdleAction=suspend\nIdleActionSec={IDLE_ACTION_SEC}s")
        if self.logind_idle or self.can_suspend or self.want.get("systemd"):
            power = os.path.join(t, "sys-power")
            os.makedirs(power, exist_ok=True)
            for name, content in _SYS_POWER.items():
                with open(os.path.join(power, name), "w") as f:
                    f.write(content)
            script += f"mount --bind {shlex.quote(power)} /sys/power && "
        with open(conf, "w") as f:
            f.write(text)
        script += f"exec {LOGIND}"
        # Its log goes to its log file, not to a journal it does not have here.
        env = dict(self.env, SYSTEMD_LOG_TARGET="console")
        proc = self._start("logind", ["unshare", "--mount", "--propagation", "private",
                                      "sh", "-c", script], env=env)
        return lambda: self._wait_name(proc, "logind", self.system_bus, "org.freedesktop.login1")

    def stop_logind(self):
        self._stop("logind")

    def start_systemd(self):
        self._launch_systemd()()

    def _launch_systemd(self):
        if self._running("systemd"):
            return _nothing
        proc = self._start("systemd", ["/usr/bin/python3", SYSTEMD_STAND_IN])
        # Up before logind starts, which subscribes to the manager as it starts, as it does to
        # PID 1's.
        self._wait_name(proc, "systemd", self.system_bus, NAME_SYSTEMD)
        return _nothing

    def stop_systemd(self):
        self._stop("systemd")

    def suspend_jobs(self):
        """When logind started suspend.target on the stand-in for systemd, each a time on
        time.monotonic()'s clock, over all its restarts: one for each suspend logind went
        ahead with, whoever asked, its own idle action included."""
        return self.systemd_jobs("StartUnit", "suspend.target")

    def systemd_jobs(self, method, unit):
        """When the stand-in for systemd was asked METHOD (StartUnit, StopUnit) for unit."""
        try:
            with open(os.path.join(self.tmp, "logs", "systemd.log"), errors="replace") as f:
                lines = [line.split() for line in f]
        except OSError:
            return []
        return [float(w[3]) for w in lines if len(w) == 4 and w[:2] == [method, unit]]

    def logind_log(self):
        """Everything the logind of this desktop has logged, over all its restarts."""
        try:
            with open(os.path.join(self.tmp, "logs", "logind.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def idle_actions(self):
        """How often logind's idle action (logind_idle=True) has fired so far."""
        return self.logind_log().count("System idle. Will suspend now.")

    def suspend_refusals(self):
        """logind's lines refusing a suspend because of a lock."""
        return [line for line in self.logind_log().splitlines()
                if "Refusing suspend operation" in line]

    def start_polkit(self):
        """A stand-in for polkit (stand_in_polkit.py): a user may suspend and take locks, but
        not suspend past another user's block lock."""
        self._launch_polkit()()

    def _launch_polkit(self):
        if self._running("polkit"):
            return _nothing
        proc = self._start("polkit", ["/usr/bin/python3", POLKIT_STAND_IN])
        return lambda: self._wait_name(proc, "polkit", self.system_bus,
                                       "org.freedesktop.PolicyKit1")

    def suspends_asked(self):
        """How many suspends logind was asked for on the bus and went ahead with (its own
        idle action is not one of them)."""
        return self.logind_log().count(_SUSPEND_NOW)

    def user_suspend(self, uid=_USER):
        """A user's own suspend: the call `systemctl suspend` makes, Manager.Suspend(false), from
        uid (by default a user other than the lock holders, root), who is allowed to suspend
        (start_polkit). Returns whether logind went ahead with it, and its answer."""
        # The user must reach the bus socket in our folder, which it may not list.
        os.chmod(self.tmp, 0o711)
        before = self.logind_log().count(_SUSPEND_NOW)
        res = subprocess.run(
            ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--",
             "busctl", f"--address={self.system_bus}", "--timeout=10", "call",
             "org.freedesktop.login1", "/org/freedesktop/login1",
             "org.freedesktop.login1.Manager", "Suspend", "b", "false"],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True)
        # logind logs it before handing it on.
        went = self.wait_for(lambda: self.logind_log().count(_SUSPEND_NOW) > before, 3)
        return went, res.stdout.strip()

    def logind_inhibitors(self):
        rows = self.busctl(self.system_bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors")[0]
        keys = ("what", "who", "why", "mode", "uid", "pid")
        return [dict(zip(keys, row)) for row in rows]


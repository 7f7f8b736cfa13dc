"""Windows programs under Wine on a private desktop: the Wine mixin of Desktop.

A prefix (WINEPREFIX) is made once with wine_init and may serve many desktops one after
another, but one at a time: its wineserver and explorer.exe belong to the desktop that
started them, so wine_kill ends them before the next desktop uses the prefix.
"""

import os
import re
import subprocess

from desktop_processes import DesktopError

# No prompt to install Mono or Gecko; no menu entries or file types for the machine's own
# desktop.
_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# How Wine's traces (debugstr_w) write a string.
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text):
    r"""The string a trace shows as L"...": \n, \t, \\, \" and \xNNNN undone."""
    return re.sub(r"\\(x[0-9a-fA-F]{4}|.)",
                  lambda m: (chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5
                             else _ESCAPES.get(m.group(1), m.group(0))), text)


class Wine:
    def wine_env(self, prefix, debug="-all"):
        env = dict(self.env)
        env.update({"WINEPREFIX": str(prefix), "WINEARCH": "win32", "WINEDEBUG": debug,
                    "WINEDLLOVERRIDES": _OVERRIDES})
        return env

    def wine_init(self, prefix):
        """Makes a new prefix on this desktop (about 15 s) and lets it settle."""
        env = self.wine_env(prefix)
        with self._log("wineboot") as log:
            res = subprocess.run(["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=subprocess.STDOUT, timeout=300)
        if res.returncode != 0 or not os.path.isdir(os.path.join(prefix, "drive_c")):
            raise DesktopError("wineboot --init failed:\n" + self._log_tail("wineboot"))
        self.wine_kill(prefix)

    def wine(self, prefix, argv, debug="-all", **kw):
        """Runs a Windows program (or wine's own tools: "reg", "wineboot") on this desktop."""
        return self.spawn(["wine", *map(str, argv)], env=self.wine_env(prefix, debug), **kw)

    def wine_run(self, prefix, *argv, timeout=120):
        """A Windows command run to its end: (exit code, output)."""
        res = subprocess.run(["wine", *map(str, argv)], env=self.wine_env(prefix),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             errors="replace", timeout=timeout)
        return res.returncode, res.stdout

    def wine_wait(self, prefix, timeout=120):
        """Waits until every process of the prefix has ended, children of children too."""
        subprocess.run(["wineserver", "-w"], env=self.wine_env(prefix), timeout=timeout)

    def wine_kill(self, prefix):
        """Ends every process of the prefix and its wineserver, which saves the registry."""
        env = self.wine_env(prefix)
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL, timeout=30)
        subprocess.run(["wineserver", "-w"], env=env, timeout=30)

    @staticmethod
    def wine_path(prefix, path):
        """The Linux path of a C:\\ path in the prefix."""
        drive, _, rest = path.partition(":\\")
        if drive.upper() != "C":
            raise ValueError(path)
        return os.path.join(prefix, "drive_c", *rest.split("\\"))

    def wine_registry(self, prefix, key):
        """The values under a registry key, {name: data}; None if there is no such key."""
        rc, out = self.wine_run(prefix, "reg", "query", key)
        if rc != 0:
            return None
        values = {}
        for line in out.splitlines():
            m = re.match(r"^\s+(\S.*?)\s+REG_\w+\s+(.*?)\s*$", line)
            if m:
                values[m.group(1)] = m.group(2)
        return values

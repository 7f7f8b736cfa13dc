"""Windows programs under Wine on a private desktop: the Wine mixin of Desktop.

A prefix (WINEPREFIX) is made once with wine_init and may serve many desktops one after
another, but one at a time: its wineserver and explorer.exe belong to the desktop that
started them, so wine_kill ends them before the next desktop uses the prefix.

A prefix is made for 32-bit or 64-bit programs ("win32" or "win64", what pe_arch says an
executable needs), and every program in it runs with that architecture's loader.
"""

import itertools
import os
import re
import struct
import subprocess

from desktop_processes import DesktopError

# No prompt to install Mono or Gecko; no menu entries or file types for the machine's own
# desktop.
_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# The machine field of a PE header, and the prefix that runs it.
_MACHINES = {0x014C: "win32", 0x8664: "win64"}
# Each prefix's loader, and what it must be told: Debian's wine script runs wine32. A 64-bit
# prefix is given wine64 itself, also for the processes it starts: the script would take wine32
# wherever that is installed, even on a machine that cannot run it.
_WINE64 = "/usr/lib/wine/wine64"
_LOADERS = {"win32": ("wine", {}), "win64": (_WINE64, {"WINELOADER": _WINE64})}


def pe_arch(path):
    """The prefix a Windows executable needs, by its PE header's machine: "win32" or "win64"."""
    with open(path, "rb") as f:
        dos = f.read(64)
        if len(dos) < 64 or dos[:2] != b"MZ":
            raise ValueError("%s is no Windows executable" % path)
        f.seek(struct.unpack_from("<I", dos, 0x3C)[0])
        head = f.read(6)
    if len(head) < 6 or head[:4] != b"PE\0\0":
        raise ValueError("%s has no PE header" % path)
    machine = struct.unpack_from("<H", head, 4)[0]
    if machine not in _MACHINES:
        raise ValueError("%s is for machine %#x, which Wine here does not run" % (path, machine))
    return _MACHINES[machine]


def prefix_arch(prefix):
    """The architecture a prefix was made for, as Wine records it at the head of its registry
    files once its wineserver has saved them; None before."""
    try:
        with open(os.path.join(prefix, "system.reg"), errors="replace") as f:
            for line in itertools.islice(f, 10):
                if line.startswith("#arch="):
                    return line[len("#arch="):].strip()
    except FileNotFoundError:
        pass
    return None

# How Wine's traces (debugstr_w) write a string.
_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


def unescape(text):
    r"""The string a trace shows as L"...": \n, \t, \\, \" and \xNNNN undone."""
    return re.sub(r"\\(x[0-9a-fA-F]{4}|.)",
                  lambda m: (chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 5
                             else _ESCAPES.get(m.group(1), m.group(0))), text)


class Wine:
    def wine_env(self, prefix, debug="-all", arch=None):
        arch = arch or prefix_arch(prefix)
        if arch not in _LOADERS:
            raise DesktopError("%s is no Wine prefix made by wine_init" % prefix)
        env = dict(self.env)
        env.update({"WINEPREFIX": str(prefix), "WINEARCH": arch, "WINEDEBUG": debug,
                    "WINEDLLOVERRIDES": _OVERRIDES}, **_LOADERS[arch][1])
        return env

    @staticmethod
    def wine_command(prefix, *argv, arch=None):
        """The command line that runs a Windows program, or one of Wine's own tools ("reg",
        "wineboot"), in the prefix."""
        return [_LOADERS[arch or prefix_arch(prefix)][0], *map(str, argv)]

    def wine_init(self, prefix, arch="win32"):
        """Makes a new prefix for this architecture on this desktop (about 15 s) and lets it
        settle."""
        env = self.wine_env(prefix, arch=arch)
        with self._log("wineboot") as log:
            res = subprocess.run(self.wine_command(prefix, "wineboot", "--init", arch=arch),
                                 env=env, stdin=subprocess.DEVNULL, stdout=log,
                                 stderr=subprocess.STDOUT, timeout=300)
        if res.returncode != 0 or not os.path.isdir(os.path.join(prefix, "drive_c")):
            raise DesktopError("wineboot --init failed:\n" + self._log_tail("wineboot"))
        self.wine_kill(prefix, arch=arch)
        if prefix_arch(prefix) != arch:
            raise DesktopError("wineboot --init made no %s prefix:\n%s"
                               % (arch, self._log_tail("wineboot")))

    def wine(self, prefix, argv, debug="-all", **kw):
        """Runs a Windows program (or wine's own tools: "reg", "wineboot") on this desktop."""
        return self.spawn(self.wine_command(prefix, *argv), env=self.wine_env(prefix, debug),
                          **kw)

    def wine_run(self, prefix, *argv, timeout=120):
        """A Windows command run to its end: (exit code, output)."""
        res = subprocess.run(self.wine_command(prefix, *argv), env=self.wine_env(prefix),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             errors="replace", timeout=timeout)
        return res.returncode, res.stdout

    def wine_wait(self, prefix, timeout=120):
        """Waits until every process of the prefix has ended, children of children too."""
        subprocess.run(["wineserver", "-w"], env=self.wine_env(prefix), timeout=timeout)

    def wine_kill(self, prefix, arch=None):
        """Ends every process of the prefix and its wineserver, which saves the registry."""
        env = self.wine_env(prefix, arch=arch)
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

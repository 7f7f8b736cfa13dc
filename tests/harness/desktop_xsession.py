"""The X desktop's own parts that tests start, stop and touch: the XEmbed tray host (or, in a
Wayland session, its StatusNotifierItem host), the X server's idle time and the X server
itself."""

import subprocess
import time

from desktop_processes import _nothing


class XSession:
    """The tray host and the X server mixin of Desktop."""

    def start_tray(self):
        self._launch_tray()()

    def _launch_tray(self):
        if self.wayland:
            return self._launch_sni_host()
        if self._running("tray"):
            return _nothing
        proc = self._start("tray", ["trayer", "--edge", "bottom", "--align", "right",
                                    "--widthtype", "request", "--height", "32"])
        return lambda: self._wait(proc, "tray", lambda: bool(self.tray_owner()))

    def stop_tray(self):
        if self.wayland:
            self._stop_sni_host()
            return
        self._stop("tray")
        # The server drops the selection when trayer's connection goes; wait for that.
        self.wait_for(lambda: not self.tray_owner(), 2.0)

    def touch_x(self):
        """The X server's idle time starts again from zero, as after a person moves the mouse;
        returns the time (on time.monotonic()'s clock) just before."""
        before = time.monotonic()
        for xy in ("7", "9"):
            subprocess.run(["xdotool", "mousemove", xy, xy], env=self.env, check=True,
                           timeout=10)
        return before

    def stop_xvfb(self):
        """The X server goes, as it does when the session ends; its clients lose the display.

        TERM, so it takes its socket out of the shared /tmp."""
        self._stop("xvfb")

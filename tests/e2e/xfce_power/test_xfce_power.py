"""xfce4-power-manager's own inactivity suspend, for real: it fires on an idle desktop, not
while Lumivel runs, and again once Lumivel has ended. Apart from logind's idle action, which
waits on its own checks, so that the two take their minutes side by side."""

import time

from conftest import Desktop, start_holding_with, wait_for
from desktop import IDLE_CHECK as CHECK

# Held past xfpm's minute by as much as logind's steps hold past their check.
HOLD = CHECK + 5

# xfce4-power-manager's own inactivity suspend, at its shortest (a minute), counted from the
# last input to the X server; it asks logind for the suspend. Lumivel holds xfpm's inhibitor
# here, not logind's.
XFCE_MINUTE = 60
XFCE_FIRES_WITHIN = 2.5 * XFCE_MINUTE


def test_xfce_inactivity_suspend_is_held_off_while_lumivel_runs_and_comes_after():
    with Desktop(tray=True, logind=True, can_suspend=True, xfce=True, xfce_sleep_after=1) as d:
        d.touch_x()
        before = d.suspends_asked()
        assert wait_for(lambda: d.suspends_asked() > before, timeout=XFCE_FIRES_WITHIN,
                        interval=1), "xfce4-power-manager never suspended"

        app, win = start_holding_with(d, "xfce")
        try:
            d.touch_x()
            before = d.suspends_asked()
            deadline = time.monotonic() + XFCE_MINUTE + HOLD
            while time.monotonic() < deadline:
                assert app.proc.poll() is None, "Lumivel ended early"
                time.sleep(1)
            assert d.suspends_asked() == before, d.logind_log()[-2000:]
            app.close_box(win)
            assert app.wait(timeout=30) == 0
            assert wait_for(lambda: not d.xfce_inhibitors(), timeout=5)
            # Its alarm went off while it was held off and does not come again until the next
            # spell without input: measured, it stays quiet for minutes without this.
            d.touch_x()
            assert wait_for(lambda: d.suspends_asked() > before, timeout=XFCE_FIRES_WITHIN,
                            interval=1), "no suspend after Lumivel ended"
        finally:
            app.kill()

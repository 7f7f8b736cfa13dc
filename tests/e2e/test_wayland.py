"""Lumivel on each Wayland compositor of the harness, natively and under Xwayland: its window
shows in the compositor's own list, the request is held, and TERM ends it cleanly."""

import signal

import pytest

from conftest import EXE, Desktop, own_logind_locks, wait_for
from desktop import COMPOSITORS

# (GDK_BACKEND, xwayland, the class the compositor gives the window)
BACKENDS = [(None, False, "lumivel"), ("x11", True, "Lumivel")]


@pytest.mark.parametrize("name", COMPOSITORS)
def test_window_shows_natively_and_under_xwayland(name):
    with Desktop(wayland=name, tray=name != "weston", logind=True) as d:
        for backend, xwayland, app_id in BACKENDS:
            env = dict(d.env)
            if backend:
                env["GDK_BACKEND"] = backend
            app = d.spawn([EXE], env=env)

            def window():
                return [w for w in d.compositor_windows()
                        if w["title"] == "Lumivel" and w["xwayland"] == xwayland]

            assert wait_for(window, timeout=20), d.compositor_windows()
            [win] = window()
            # weston names neither an X window's process nor its class.
            if not (name == "weston" and xwayland):
                assert (win["pid"], win["app_id"]) == (app.pid, app_id)
            assert win["visible"]
            assert wait_for(lambda: own_logind_locks(d, app.pid), timeout=20)
            app.send_signal(signal.SIGTERM)
            assert app.wait(timeout=20) == 0
            assert own_logind_locks(d, app.pid) == []
            assert wait_for(lambda: not window(), timeout=10)

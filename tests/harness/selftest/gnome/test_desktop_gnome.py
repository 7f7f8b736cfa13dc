"""Checks the GNOME session of the private desktop (desktop_gnome): gsd-power, on its own,
suspends once its timeout has gone by without input, and again after each resume; and the
session starts nothing that it did not ask for, on either bus, though the machine offers
plenty to start."""

import os
import subprocess
import sys

import pytest


from asked_for import assert_only, what
from desktop import SESSION, SESSION_USER, Desktop

# gsd-power's timeout here, seconds.
SLEEP_AFTER = 5
# How much later than its timeout a suspend may come on a loaded machine.
SLACK = 15


def test_gsd_power_suspends_after_its_timeout_and_again_after_each_resume():
    with Desktop(gsd_power=SLEEP_AFTER, tray=False) as d:
        touched = d.touch()
        assert d.wait_for(lambda: len(d.suspend_jobs()) >= 3,
                          3 * (SLEEP_AFTER + SLACK), 0.2), (d.suspend_jobs(), d.gsd_modes())
        jobs = d.suspend_jobs()[:3]
        # Never before its timeout: the first one that long after the touch, each next one
        # that long after the resume before it, which comes after the suspend.
        gaps = [b - a for a, b in zip([touched] + jobs, jobs)]
        assert all(gap >= SLEEP_AFTER for gap in gaps), gaps
        # Back to normal after each resume, idle time counted again from zero.
        assert d.gsd_modes()[:5] == ["sleep", "normal", "sleep", "normal", "sleep"]
        assert d.logind_log().count("Operation 'sleep' finished.") >= 2


def _uid(pid):
    try:
        return os.stat(f"/proc/{pid}").st_uid
    except OSError:
        return None


def assert_only_the_session(d):
    """Only the session's processes run, with gnome-session as the session's user (the rest
    as root), and nothing else is on the buses or can be started there."""
    # An X client, so that the shell's Xwayland is there whether or not it started it at once.
    subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=d.env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
    assert_only(d, SESSION)
    [session] = [p for p in d.pids() if what(p) == "gnome-session-binary"]
    assert _uid(session) == SESSION_USER


def test_the_session_starts_nothing_it_did_not_ask_for():
    with Desktop(gsd_power=SLEEP_AFTER, tray=True) as d:
        assert_only_the_session(d)
        # Again after gsd-power has warned of a suspend (a notification), suspended and
        # resumed, which the shell and gnome-session hear of.
        before = len(d.suspend_jobs())
        d.touch()
        assert d.wait_for(lambda: len(d.suspend_jobs()) > before, SLEEP_AFTER + SLACK, 0.2)
        assert d.wait_for(lambda: d.gsd_modes()[-1:] == ["normal"], SLACK)
        assert_only_the_session(d)


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-v"]))

"""lumivel.exe under Wine at a log-off or shut-down: the window closes at the session's query,
the request is let go once, and the program ends by itself before the system has to end it."""

import re
import subprocess
import sys

import pytest

from conftest import (EXIT_TRACE, RELEASE, TAKE, count_in_tray, ended_by_itself,
                      start_with_icon, wait_for)

# Runs of each case. A fault that shows in one run in ten slips through the twelve runs of one
# case a quarter of the time, and through all the runs below together in 1 % of cases.
RUNS = 12


WINE_START_FAILED = "failed to map the shared user data"


def end_session(app, *flags):
    """What Windows sends every program at a log-off: WM_QUERYENDSESSION to each of its top-level
    windows, then WM_ENDSESSION. wineboot ends a process that is still there once all of them
    have been answered, and says so in its trace. Returns that trace."""
    def run():
        return subprocess.run(app.d.wine_command(app.prefix, "wineboot", "--end-session", *flags),
                              env=app.d.wine_env(app.prefix, debug="+wineboot"),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=120)

    res = run()
    # Wine's loader now and then finds the address of its shared user data taken and gives up
    # before wineboot runs at all (seen once in CI): that start is made once more, only once.
    if res.returncode != 0 and WINE_START_FAILED in res.stderr:
        print("wineboot did not start: %s; once more" % res.stderr.strip(), file=sys.stderr)
        res = run()
    assert res.returncode == 0, res.stderr[-3000:]
    return res.stderr


def quiet(app, win):
    pass


def counting_in_the_tray(app, win):
    count_in_tray(app, win)


def about_box_open(app, win):
    app.key(win, "F1")
    assert app.window("About Lumivel", timeout=5), "the About box never appeared"


def outcome(app, wineboot):
    """What one run shows: the exit code, every request made, the processes wineboot had to
    end, and whether the process went through its own exit (which a kill from outside skips)."""
    rc = app.wait(timeout=30)
    return {"rc": rc, "states": [hex(s) for s in app.execution_states()],
            "killed": re.findall(r"terminating process (\w+)", wineboot),
            "own exit": ended_by_itself(app),
            "icon gone": wait_for(lambda: not app.tray_icons(), timeout=5)}


CLEAN = {"rc": 0, "states": [hex(TAKE), hex(RELEASE)], "killed": [], "own exit": True,
         "icon gone": True}


@pytest.mark.parametrize("scene,flags,runs", [
    (quiet, (), RUNS),
    (counting_in_the_tray, (), RUNS),
    (about_box_open, (), RUNS),
    (quiet, ("--shutdown",), RUNS // 2),
    (counting_in_the_tray, ("--force",), RUNS // 2),
], ids=["log-off", "log-off while counting", "log-off with the About box open", "shut-down",
        "forced log-off while counting"])
def test_the_session_end_closes_it_once_and_it_ends_by_itself(winapp, scene, flags, runs):
    faults = []
    for run in range(runs):
        app, win = start_with_icon(winapp, debug=EXIT_TRACE)
        scene(app, win)
        seen = outcome(app, end_session(app, *flags))
        if seen != CLEAN:
            faults.append((run, seen))
            app.kill()
    assert not faults, "%d of %d runs went wrong: %r" % (len(faults), runs, faults)

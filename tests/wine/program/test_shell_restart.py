"""lumivel.exe under Wine when the shell restarts. Wine's own shell never does, nor announces a
new taskbar, so a stand-in shell takes its place (stand_in_shell.c, LUMIVEL_STAND_IN_SHELL): it
owns the notification area's window, logs every request it gets, and on a command forgets its
icons, refuses requests for a while and then announces itself, as Explorer does when it comes
back. Clicks on its window go to the icon, as they would on the icon in a real tray."""

import re

import pytest

from conftest import assert_ended_cleanly, wait_for
from stand_in import needs_shell, shell, start_in_shell  # noqa: F401 (shell is a fixture)

pytestmark = needs_shell


def announced(shell, answered=1):
    """Waits for the shell's announcement and this many requests it agreed to after it; those."""
    found = []

    def enough():
        found[:] = [r for r in (shell.since_restart()[1] or []) if r[2]]
        return len(found) >= answered

    assert wait_for(enough, timeout=15), shell.lines
    return found


def count_a_minute(app, win):
    # The focus starts in Days; a minute counts down as seconds, a new tooltip every tick.
    app.key(win, "Tab", "Tab", "ctrl+a", "1")
    app.click_start(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5), "Start left the window shown"


def seconds(tip):
    m = re.fullmatch(r"(\d+) Seconds", tip)
    return int(m.group(1)) if m else None


def test_idle_the_icon_comes_back_at_once_with_the_name(desktop, prefix, winapp, shell):
    app, win = start_in_shell(desktop, prefix, shell)
    shell.restart(0)
    # Idle, nothing else would send a request: the announcement alone brings it back.
    assert announced(shell) == [("NIM_ADD", "Lumivel", True)]
    app.key(win, "ctrl+w")
    assert_ended_cleanly(app, app.wait(timeout=15))
    assert shell.requests()[-1] == ("NIM_DELETE", "", True)


@pytest.mark.parametrize("late", [0, 3], ids=["at once", "3 s late"])
def test_counting_the_icon_comes_back_with_the_time_left_and_follows_it(desktop, prefix, winapp,
                                                                        shell, late):
    app, win = start_in_shell(desktop, prefix, shell)
    count_a_minute(app, win)
    assert wait_for(lambda: any(seconds(tip) for _, tip, _ in shell.requests()), timeout=10)
    shell.restart(late)
    agreed = announced(shell, 4)
    before, after = shell.since_restart()
    # While the shell had no notification area, each tick's update was refused.
    if late:
        assert len(before) >= 2 and all(verb == "NIM_MODIFY" and not ok
                                        for verb, _, ok in before), before
    # Added again with the time left, then changed at every tick, a second less each time. A
    # tick between the announcement and its handling may have been refused first.
    assert after[:after.index(agreed[0])] == [r for r in after if not r[2]], after
    assert agreed[0][0] == "NIM_ADD" and all(r[0] == "NIM_MODIFY" for r in agreed[1:]), after
    left = [seconds(tip) for _, tip, _ in agreed]
    assert left == list(range(left[0], left[0] - len(left), -1)), after
    last_known = [seconds(tip) for _, tip, _ in before + after[:after.index(agreed[0])]]
    if last_known:
        assert left[0] in (last_known[-1], last_known[-1] - 1), (before, after)


def test_after_a_restart_the_icon_takes_clicks_and_its_menu_ends_the_program(desktop, prefix,
                                                                             winapp, shell):
    app, win = start_in_shell(desktop, prefix, shell)
    app.minimise(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5)
    shell.restart(0)
    assert announced(shell) == [("NIM_ADD", "Lumivel", True)]
    app.click_icon(repeat=2)
    assert wait_for(lambda: app.shown(win) and app.active() == win, timeout=5), \
        "the double click did not bring the window back"
    menu = app.open_menu()
    assert menu, "the menu never opened"
    app.choose(menu, -1)
    assert_ended_cleanly(app, app.wait(timeout=15))
    assert shell.requests()[-1] == ("NIM_DELETE", "", True)

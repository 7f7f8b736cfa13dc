"""lumivel.exe under Wine: a number beyond a field's range, typed or pasted, counts as the
field's maximum however many digits it has, and a countdown started from it counts from there."""

import os
import subprocess
import time

import pytest

from conftest import wait_for
from desktop import _read_line as read_line
from stand_in import needs_shell, shell, start_in_shell  # noqa: F401 (shell is a fixture)

CLIPBOARD = os.environ.get("LUMIVEL_WINE_CLIPBOARD")
pytestmark = pytest.mark.skipif(not CLIPBOARD, reason="LUMIVEL_WINE_CLIPBOARD is not set")
# What the clipboard holds before a copy out of a field, which no field shows.
NOTHING = "nothing copied"

# Each one more than a long holds on Windows, or far more.
HUGE = ["4294967296", "9999999999", "9" * 300, "2147483648"]

# The fields in the order Tab walks them: name, maximum, the tooltip after a tick from it.
FIELDS = [("Days", 31, "30 Days"), ("Hours", 23, "22 Hours"), ("Minutes", 59, "58 Minutes"),
          ("Seconds", 59, "58 Seconds")]


# Copies and pastes go through Wine's own clipboard. Text put on the X clipboard reaches Wine's
# only once its clipboard manager has taken it over, in its own time (by a poll where Wine has
# no XFixes): a paste that came first found nothing there.
def clipboard(app, *argv):
    """The clipboard tool (clipboard.c), started in the program's prefix."""
    return app.d.spawn(app.d.wine_command(app.prefix, CLIPBOARD, *argv),
                       env=app.d.wine_env(app.prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finished(tool):
    """What the tool printed and said, once it ended; None if it was still waiting after a
    minute."""
    try:
        out, err = tool.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.communicate()
        return None
    return tool.returncode, out.decode(errors="replace"), err.decode(errors="replace")[-2000:]


def copied_elsewhere(app, text):
    """Puts text on Wine's clipboard as another Windows program's copy would, and comes back
    once the clipboard holds it. Wine's clipboard manager, in explorer.exe, empties it once as
    it starts, which is over before the program's window shows."""
    res = finished(clipboard(app, "put", text))
    assert res and res[0] == 0, "the clipboard did not take %s: %r" % (text[:12], res)


def field_text(app):
    """What the focused field shows, copied out of it as a person would and read back from
    Wine's clipboard: the text that takes the place of one put there first."""
    tool = clipboard(app, "next", NOTHING)
    if read_line(tool.stdout.fileno(), tool, 60) != "held":
        raise AssertionError("the clipboard did not take %s: %r" % (NOTHING, finished(tool)))
    app.press("Home", "shift+End", "ctrl+c")
    res = finished(tool)
    assert res and res[0] == 0, "nothing copied: %r" % (res,)
    return res[1]


def enter(app, number, pasted):
    # The field's text is selected first, so that the entry takes its place.
    if pasted:
        copied_elsewhere(app, number)
        app.press("Home", "shift+End", "ctrl+v")
    else:
        app.press("Home", "shift+End")
        app.run_x("xdotool", "type", "--delay", "10", number)


# The stand-in shell says which tooltip each tick handed over.
@needs_shell
@pytest.mark.parametrize("field", range(len(FIELDS)), ids=[f[0] for f in FIELDS])
def test_a_number_beyond_the_range_counts_as_the_maximum(desktop, prefix, winapp, shell, field):
    name, top, first_tip = FIELDS[field]
    app, win = start_in_shell(desktop, prefix, shell)
    # The focus starts in Days.
    app.key(win, *["Tab"] * field)
    for n, number in enumerate(HUGE):
        # Each field has each number, half of them typed and half pasted.
        pasted = (field + n) % 2 == 1
        how = "%s %s (%d digits) into %s" % ("pasted" if pasted else "typed", number[:12],
                                              len(number), name)
        enter(app, number, pasted)
        assert field_text(app) == number, how + ": not all of it arrived"
        # Leaving the field shows what it counts as.
        app.press("Tab", "shift+Tab")
        assert field_text(app) == str(top), how

    before = len(shell.lines)
    app.click_start(win)
    assert wait_for(lambda: shell.requests(shell.lines[before:]), timeout=10), shell.lines
    assert shell.requests(shell.lines[before:])[0] == ("NIM_MODIFY", first_tip, True)
    # A count from zero would have ended at that first tick.
    time.sleep(1.5)
    assert app.proc.poll() is None, "the countdown ended"

"""lumivel.exe under Wine: a number beyond a field's range, typed or pasted, counts as the
field's maximum however many digits it has, and a countdown started from it counts from there."""

import subprocess
import time

import pytest

from conftest import wait_for
from stand_in import needs_shell, shell, start_in_shell  # noqa: F401 (shell is a fixture)

# Each one more than a long holds on Windows, or far more.
HUGE = ["4294967296", "9999999999", "9" * 300, "2147483648"]

# The fields in the order Tab walks them: name, maximum, the tooltip after a tick from it.
FIELDS = [("Days", 31, "30 Days"), ("Hours", 23, "22 Hours"), ("Minutes", 59, "58 Minutes"),
          ("Seconds", 59, "58 Seconds")]


def own_clipboard(app, text):
    """Puts text on the X clipboard, as another program's copy would; Wine takes it from there
    at the next paste. Waits until it is there to be had."""
    clip = app.d.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    clip.stdin.write(text.encode())
    clip.stdin.close()
    assert wait_for(lambda: clipboard(app) == text, timeout=5), "the clipboard was not taken"


def clipboard(app):
    res = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=app.d.env,
                         capture_output=True, timeout=10)
    return res.stdout.decode(errors="replace") if res.returncode == 0 else None


def field_text(app):
    """What the focused field shows, copied out of it as a person would. Wine may miss that it
    no longer owns the clipboard and let a copy go unseen: then it is copied again."""
    found = []
    for attempt in range(3):
        own_clipboard(app, "nothing copied")
        app.press("Home", "shift+End", "ctrl+c")
        if wait_for(lambda: found.append(clipboard(app)) or found[-1] != "nothing copied",
                    timeout=5):
            break
    return found[-1]


def enter(app, number, pasted):
    # The field's text is selected first, so that the entry takes its place.
    if pasted:
        own_clipboard(app, number)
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

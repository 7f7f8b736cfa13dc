"""lumivel.exe under Wine: a number beyond a field's range, typed or pasted, counts as the
field's maximum however many digits it has, and a countdown started from it counts from there."""

import subprocess
import time

import pytest

from conftest import start_with_icon, wait_for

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
    """What the focused field shows, copied out of it as a person would."""
    own_clipboard(app, "nothing copied")
    app.press("Home", "shift+End", "ctrl+c")
    found = []
    wait_for(lambda: found.append(clipboard(app)) or found[-1] != "nothing copied", timeout=5)
    return found[-1]


def enter(app, number, pasted):
    # The field's text is selected first, so that the entry takes its place.
    if pasted:
        own_clipboard(app, number)
        app.press("Home", "shift+End", "ctrl+v")
    else:
        app.press("Home", "shift+End")
        app._x("xdotool", "type", "--delay", "10", number)


@pytest.mark.parametrize("field", range(len(FIELDS)), ids=[f[0] for f in FIELDS])
def test_a_number_beyond_the_range_counts_as_the_maximum(winapp, field):
    name, top, first_tip = FIELDS[field]
    app, win = start_with_icon(winapp)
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

    app.click_start(win)
    assert wait_for(lambda: app.tooltips()[-1:] == [first_tip], timeout=10), app.tooltips()
    # A count from zero would have ended at that first tick.
    time.sleep(1.5)
    assert app.proc.poll() is None, "the countdown ended"

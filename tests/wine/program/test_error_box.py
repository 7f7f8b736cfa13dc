"""lumivel.exe under Wine, on a Windows that refuses the power request."""

import os

import pytest

from conftest import FAIL_EXECUTION_STATE, start, wait_for

pytestmark = pytest.mark.skipif(not FAIL_EXECUTION_STATE,
                                reason="LUMIVEL_FAIL_EXECUTION_STATE is not set")


def test_a_refused_request_shows_one_error_box_and_the_program_works_on(winapp):
    assert os.path.exists(FAIL_EXECUTION_STATE)
    app, win = start(winapp, wrapper=[FAIL_EXECUTION_STATE])
    box = app.window("Lumivel Error", timeout=10)
    assert box, "no error box"
    assert app.box_text("Lumivel Error") == [["Error preventing system suspend!"]]
    # The box comes after the window is shown, which stays.
    assert app.shown(win)
    app.key(box, "Return")
    assert wait_for(lambda: not app.windows("Lumivel Error"), timeout=5)
    # Working on: minimised into the tray, and ended from there; never a second box.
    app.minimise(win)
    assert wait_for(lambda: app.in_tray(win), timeout=5)
    menu = app.open_menu()
    assert menu
    app.choose(menu, -1)
    assert app.wait(timeout=15) == 0
    assert app.box_text("Lumivel Error") == [["Error preventing system suspend!"]]
    # Kernel32's function never ran: the stub answered in its place.
    assert app.execution_states() == []

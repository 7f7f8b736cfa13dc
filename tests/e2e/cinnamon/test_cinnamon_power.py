"""Cinnamon's own automatic suspend, for real: csd-power, in a Cinnamon session (cinnamon-session,
the shell with its status applet, logind and the stand-in for systemd), asks logind to suspend
once its timeout has gone by without input; not while Lumivel runs, shown or counting in the
tray, nor while the tray goes from under it counting (the shell killed and started again, or
the applet taken off the panel, and xapp-sn-watcher quitting after it); and again after Lumivel
has ended, by File > Exit or kill -9.

csd-power re-arms its timer when Lumivel's request goes, at the first S·2^k of idle time that
is 2 s past the idle time then (desktop_cinnamon's csd_due), its own rule: the suspend after
Lumivel comes then, no sooner and not much later. After a long hold that is well past one
timeout from the end; a timer stuck off would show as no suspend at all.

A suspend asked for is the stand-in's record of logind starting suspend.target: nothing is
suspended. Each hold starts with a touch (X's idle time from zero), as a person leaving the
keyboard; keys typed into Lumivel are input too."""

import signal
import time

import pytest

from cinnamon_app import (lumivel_request, session_lock, start_holding, suspends_after,
                          until_gone)
from conftest import Desktop, send_to_tray, wait_for
from person import file_exit
from sni_item import set_fields

# csd-power's timeout, seconds: short, so that a hold spans three of them.
SLEEP_AFTER = 5
HOLD = 3 * SLEEP_AFTER + 2
# How much later than due a suspend may come on a loaded machine, and how long after the
# request was last seen csd-power may hear that it went.
SLACK = 15
HEARS = 5


@pytest.fixture(scope="module")
def session():
    with Desktop(tray=False, csd_power=SLEEP_AFTER) as d:
        yield d


def assert_none_while(d, app, since, seconds):
    """No suspend from `since` on, while Lumivel runs on for `seconds` from now."""
    assert not wait_for(lambda: app.proc.poll() is not None, timeout=seconds, interval=0.5), \
        "Lumivel ended early"
    assert suspends_after(d, since) == [], (d.suspend_jobs(), d.csd_modes())


def assert_given_back(d, app, ended, last_input):
    """Once Lumivel, ended at `ended`, has let its request go, csd-power suspends when its own
    rule says, by the idle time since `last_input` as it re-arms: not sooner, and not much
    later. Returns how long after the last input."""
    seen = until_gone(d, ended)
    assert app.wait(timeout=30) in (0, -signal.SIGKILL)
    # It re-arms once it hears the request went, after it was last seen and before long.
    earliest = d.csd_due(seen - last_input)
    latest = d.csd_due(time.monotonic() + HEARS - last_input)
    assert wait_for(lambda: suspends_after(d, seen), timeout=latest + SLACK, interval=0.1), \
        (d.suspend_jobs(), d.csd_modes())
    took = suspends_after(d, seen)[0] - last_input
    assert earliest - 0.5 <= took <= latest + SLACK, (earliest, took, latest)
    assert session_lock(d) == []
    return took


def test_without_lumivel_csd_power_suspends_once_its_timeout_is_over(session):
    d = session
    touched = d.touch_x()
    assert wait_for(lambda: suspends_after(d, touched), timeout=SLEEP_AFTER + SLACK,
                    interval=0.1), (d.suspend_jobs(), d.csd_modes())
    assert suspends_after(d, touched)[0] - touched >= SLEEP_AFTER


def kill_9(d, app, win):
    app.signal(signal.SIGKILL)


def exit_from_the_file_menu(d, app, win):
    file_exit(app, win)


# Each way of running, held over three timeouts, and of ending.
RUNS = [("shown", exit_from_the_file_menu), ("counting-in-the-tray", kill_9)]


@pytest.mark.parametrize("state,end", RUNS, ids=[f"{s}-then-{e.__name__}" for s, e in RUNS])
def test_no_suspend_while_lumivel_runs_and_one_by_csd_powers_rule_after_it_ends(
        app_factory, session, state, end):
    d = session
    app, win = start_holding(app_factory, d)
    if state == "counting-in-the-tray":
        # Ten minutes, to outlast the hold.
        set_fields(app, win, (0, 0, 10, 0))
        send_to_tray(app, win)
    touched = d.touch_x()
    assert_none_while(d, app, touched, HOLD)
    # cinnamon-session holds a logind lock of its own meanwhile.
    assert session_lock(d), d.logind_inhibitors()
    end(d, app, win)
    # The keys of File > Exit are input; kill -9 is none.
    ended = time.monotonic()
    assert_given_back(d, app, ended, ended if end is exit_from_the_file_menu else touched)


def kill_the_shell(d):
    """The shell dies and stays away until the watcher has quit; it is started again later."""
    d.kill_cinnamon_shell()
    return time.monotonic()


def remove_the_applet(d):
    d.remove_status_applet()
    # The shell reads its settings a few seconds after they change.
    assert wait_for(lambda: not d.sni_host_registered(), timeout=20)
    return time.monotonic()


TRAY_GOES = [kill_the_shell, remove_the_applet]


@pytest.mark.parametrize("away", TRAY_GOES, ids=[a.__name__ for a in TRAY_GOES])
def test_no_suspend_while_the_tray_goes_from_under_the_countdown_and_one_after_it_ends(
        app_factory, session, away):
    d = session
    app, win = start_holding(app_factory, d)
    set_fields(app, win, (0, 0, 10, 0))
    send_to_tray(app, win)
    touched = d.touch_x()
    gone = away(d)
    # xapp-sn-watcher quits a while after its host went, and the item's name goes with it:
    # cinnamon-session drops every inhibitor of a connection that gives up a name.
    assert d.wait_watcher_gone(gone), "the watcher never quit"
    assert lumivel_request(d) and d.gnome_inhibited(4), d.gnome_inhibitor_details()
    assert_none_while(d, app, touched, 2 * SLEEP_AFTER)
    if away is kill_the_shell:
        d.start_cinnamon_shell()
        # The idle time from here, whatever the shell's start did to it.
        touched = d.touch_x()
        assert_none_while(d, app, touched, 2 * SLEEP_AFTER)
    assert lumivel_request(d) and session_lock(d)
    ended = time.monotonic()
    kill_9(d, app, win)
    assert_given_back(d, app, ended, touched)
    # csd-power's timer stays that long in later spells, until a request comes or goes.
    assert lumivel_request(d) == []

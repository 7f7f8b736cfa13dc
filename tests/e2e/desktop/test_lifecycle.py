"""Start-up, the keep-awake request and every way Lumivel ends, on a real desktop."""

import re
import signal
import time

import pytest

from conftest import Desktop, assert_ended_cleanly, held_by, own_logind_locks, start, wait_for


def assert_holds_logind_lock(desktop, app):
    assert wait_for(lambda: own_logind_locks(desktop, app.pid))
    (lock,) = own_logind_locks(desktop, app.pid)
    assert (lock["what"], lock["who"], lock["mode"]) == ("idle", "Lumivel", "block")


@pytest.mark.parametrize("args", [[], ["--help"], ["--bogus"], ["-v", "notes.txt"], ["--version"]])
def test_arguments_change_nothing(desktop, app_factory, args):
    app, win = start(app_factory, *args)
    assert_holds_logind_lock(desktop, app)
    assert wait_for(lambda: len(app.tray_icons()) == 1)
    app.close_box(win)
    rc = app.wait()
    assert_ended_cleanly(app, rc)
    out, err = app.output
    assert out == ""
    # The toolkit may have its say on some desktops; the program itself says nothing.
    toolkit = re.compile(r"^\(lumivel:\d+\): [\w-]+-(WARNING|CRITICAL|Message)|^Gtk-Message")
    assert [line for line in err.splitlines() if not toolkit.match(line)] == []


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_session_end_signals_close_the_window(desktop, app_factory, signum):
    app, win = start(app_factory)
    assert_holds_logind_lock(desktop, app)
    # Minimised, the window draws nothing (no blinking cursor): only the signal can wake it.
    app.minimise(win)
    time.sleep(0.3)
    app.signal(signum)
    rc = app.wait(timeout=5)
    assert_ended_cleanly(app, rc)


def test_a_crash_releases_the_request(desktop, app_factory):
    app, _ = start(app_factory)
    assert_holds_logind_lock(desktop, app)
    app.signal(signal.SIGKILL)
    assert app.wait() == -signal.SIGKILL
    assert wait_for(lambda: own_logind_locks(desktop, app.pid) == [], timeout=3)


def test_two_copies_hold_their_own_requests(desktop, app_factory):
    first, first_win = start(app_factory)
    second, _ = start(app_factory)
    assert_holds_logind_lock(desktop, first)
    assert_holds_logind_lock(desktop, second)
    first.close_box(first_win)
    assert first.wait() == 0
    assert wait_for(lambda: own_logind_locks(desktop, first.pid) == [], timeout=3)
    assert len(own_logind_locks(desktop, second.pid)) == 1


def gl_loaded(pid):
    with open("/proc/%d/maps" % pid) as f:
        maps = f.read()
    return any(lib in maps for lib in ("libGLX_mesa", "swrast_dri", "libEGL_mesa"))


@pytest.mark.parametrize("gdk_gl, loads_gl", [(None, False), ("always", True)])
def test_the_first_gtk_program_on_a_display_loads_no_gl_unless_the_user_asks(
        app_factory, gdk_gl, loads_gl):
    # A fresh display, where no GTK program has left its GL probe's answer behind yet.
    with Desktop(tray=True, logind=True) as d:
        env = dict(d.env)
        env.pop("GDK_GL", None)
        if gdk_gl:
            env["GDK_GL"] = gdk_gl
        app, win = start(app_factory, d=d, env=env)
        assert wait_for(lambda: own_logind_locks(d, app.pid))
        assert gl_loaded(app.pid) == loads_gl
        app.close_box(win)
        assert_ended_cleanly(app, app.wait())


# Which desktop service holds the request: the first of session manager, power manager, logind.
ORDER = [
    (dict(gnome=True, xfce=True), "gnome"),
    (dict(xfce=True), "xfce"),
    (dict(), "logind"),
]


def assert_gnome_inhibitor_names_the_window(d, win):
    (path,) = d.gnome_call("/org/gnome/SessionManager", "org.gnome.SessionManager",
                       "GetInhibitors")[0]
    iface = "org.gnome.SessionManager.Inhibitor"
    assert d.gnome_call(path, iface, "GetAppId")[0] == "lumivel"
    assert d.gnome_call(path, iface, "GetFlags")[0] == 4  # suspend only: the screen may blank
    assert d.gnome_call(path, iface, "GetToplevelXid")[0] == win


@pytest.mark.parametrize("services,holder", ORDER, ids=[h for _, h in ORDER])
def test_the_first_service_that_grants_it_holds_the_request(app_factory, services, holder):
    with Desktop(tray=True, logind=True, **services) as d:
        # Ended the ordinary way, and by a crash: both let go of the request.
        for end in ("close", "kill"):
            app, win = start(app_factory, d=d)
            assert wait_for(lambda: held_by(d, app.pid) == {holder}), held_by(d, app.pid)
            time.sleep(0.3)  # and no second mechanism joins in later
            assert held_by(d, app.pid) == {holder}
            if holder == "gnome":
                assert_gnome_inhibitor_names_the_window(d, win)
            if end == "close":
                app.close_box(win)
                assert app.wait() == 0
            else:
                app.signal(signal.SIGKILL)
                app.wait()
            assert wait_for(lambda: held_by(d, app.pid) == set(), timeout=3)


@pytest.fixture(scope="module")
def bare_desktop():
    """No session manager, no power manager, no logind: nothing can grant the request."""
    with Desktop(tray=True, logind=False) as d:
        yield d


def test_without_any_service_one_error_box_then_the_program_works_on(bare_desktop, app_factory):
    app, win = start(app_factory, d=bare_desktop)
    box = app.window("Lumivel Error")
    assert box, "no error box"
    assert len(app.windows("Lumivel Error")) == 1
    app.key(box, "Return")
    assert wait_for(lambda: not app.windows("Lumivel Error"), timeout=5)
    time.sleep(0.5)
    assert app.windows("Lumivel Error") == []
    assert app.windows("Lumivel") == [win]
    assert len(app.tray_icons()) == 1
    app.close_box(win)
    assert app.wait() == 0


def test_a_signal_while_the_error_box_is_open_still_ends_the_program(bare_desktop, app_factory):
    app, _ = start(app_factory, d=bare_desktop)
    assert app.window("Lumivel Error")
    app.signal(signal.SIGTERM)
    assert app.wait(timeout=5) == 0

"""What Windows users get, checked under Wine: the portable zip and the installer."""

import hashlib
import os
import signal
import zipfile

import pytest

from conftest import (ARCH, EXE, SHIPPED_DIR, SHIPPED_EXE, TAKE, WINDOWS_DIR, WinApp,
                      assert_ended_cleanly, wait_for)

# The zip is read as it ships; the installer run is the one of the build under Wine, named
# win32 or win64 as its architecture is.
ZIP = os.path.join(SHIPPED_DIR, "lumivel-1.0-win32.zip")
SETUP = os.path.join(WINDOWS_DIR, "lumivel-1.0-%s-setup.exe" % ARCH)
INSTALLED = r"C:\Program Files\Lumivel"
MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Lumivel"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumivel"
VENDOR_KEY = r"HKLM\Software\Corvath\Lumivel"


def files_under(root):
    """Every file and folder in the prefix's C: drive, but the temporary ones."""
    out = set()
    for path, dirs, files in os.walk(root):
        rel = os.path.relpath(path, root)
        if rel.split(os.sep)[:1] == ["users"] and "Temp" in rel.split(os.sep):
            continue
        out.update(os.path.join(rel, n) for n in dirs + files)
    return out


def test_the_zip_holds_the_program_and_its_readme():
    with zipfile.ZipFile(ZIP) as z:
        names = sorted(n for n in z.namelist() if not n.endswith("/"))
        assert names == ["lumivel-1.0-win32/lumivel.exe", "lumivel-1.0-win32/readme.txt"]
        with open(SHIPPED_EXE, "rb") as f:
            assert z.read("lumivel-1.0-win32/lumivel.exe") == f.read()
        readme = z.read("lumivel-1.0-win32/readme.txt").decode("ascii")
    assert readme.startswith("Lumivel 1.0\r\n") and "\r\n" in readme and "\n\n" not in readme


@pytest.fixture
def drive_c(prefix):
    return os.path.join(prefix, "drive_c")


def test_a_silent_install_runs_and_a_silent_uninstall_takes_it_all_away(desktop, prefix,
                                                                        drive_c):
    d = desktop
    before = files_under(drive_c)
    assert d.wine_registry(prefix, UNINSTALL_KEY) is None

    rc, out = d.wine_run(prefix, SETUP, "/S")
    d.wine_wait(prefix)
    assert rc == 0, out
    added = files_under(drive_c) - before
    program = d.wine_path(prefix, INSTALLED)
    assert {os.path.relpath(os.path.join(program, n), drive_c)
            for n in ("lumivel.exe", "readme.txt", "Uninstall.exe")} <= added
    with open(os.path.join(program, "lumivel.exe"), "rb") as a, open(EXE, "rb") as b:
        assert a.read() == b.read()
    menu = d.wine_path(prefix, MENU)
    assert "Lumivel.lnk" in os.listdir(menu)
    entry = d.wine_registry(prefix, UNINSTALL_KEY)
    assert entry is not None
    assert (entry["DisplayName"], entry["DisplayVersion"], entry["Publisher"]) == (
        "Lumivel", "1.0", "Corvath")
    assert entry["DisplayIcon"] == INSTALLED + r"\lumivel.exe"
    assert entry["UninstallString"].strip('"') == INSTALLED + r"\Uninstall.exe"

    # The installed program starts, holds its request and ends.
    app = WinApp(d, prefix, exe=INSTALLED + r"\lumivel.exe")
    win = app.window(timeout=30)
    assert win, app.trace()[-2000:]
    assert wait_for(lambda: app.execution_states() == [TAKE], timeout=5)
    app.close_box(win)
    assert_ended_cleanly(app, app.wait(timeout=15))

    rc, out = d.wine_run(prefix, INSTALLED + r"\Uninstall.exe", "/S")
    # The uninstaller runs on from a copy of itself; wait for that to end too.
    d.wine_wait(prefix)
    assert rc == 0, out
    assert files_under(drive_c) - before == set()
    assert d.wine_registry(prefix, UNINSTALL_KEY) is None
    assert d.wine_registry(prefix, VENDOR_KEY) is None


def install(d, prefix):
    # Waited for on its own: a copy of Lumivel left running keeps the prefix's other waits.
    rc, out = d.wine_run(prefix, SETUP, "/S")
    return rc


def uninstall(d, prefix):
    """The uninstaller as Apps & features runs it: it hands over to a copy of itself, which
    can remove the original, and returns at once; waited for to its end."""
    rc, out = d.wine_run(prefix, INSTALLED + r"\Uninstall.exe", "/S")
    d.wine_wait(prefix)
    return rc


def uninstall_in_place(d, prefix):
    """The uninstaller run where it is, so that its exit code is its own. NSIS takes the folder
    after "_?=" as the rest of the command line, unquoted, so it goes in as two words."""
    rc, out = d.wine_run(prefix, INSTALLED + r"\Uninstall.exe", "/S", *("_?=" + INSTALLED).split())
    return rc


def run_installed(d, prefix):
    app = WinApp(d, prefix, exe=INSTALLED + r"\lumivel.exe")
    assert app.window(timeout=30), app.trace()[-2000:]
    assert wait_for(lambda: app.execution_states() == [TAKE], timeout=5)
    return app


def make_it_an_old_build(d, prefix):
    """Gives the installed program other bytes, as an older build would have, that still run:
    Windows loads no more of an executable than its headers name."""
    with open(os.path.join(d.wine_path(prefix, INSTALLED), "lumivel.exe"), "ab") as f:
        f.write(b"an older build" * 64)


def state(d, prefix, drive_c):
    """The installation as it stands: every file of the drive, what the program's own files
    hold, and its registry entries."""
    own = {}
    for folder in (INSTALLED, MENU):
        root = d.wine_path(prefix, folder)
        for name in sorted(os.listdir(root)) if os.path.isdir(root) else []:
            with open(os.path.join(root, name), "rb") as f:
                own[folder + "\\" + name] = hashlib.sha256(f.read()).hexdigest()
    return (files_under(drive_c), own, d.wine_registry(prefix, UNINSTALL_KEY),
            d.wine_registry(prefix, VENDOR_KEY))


def test_an_upgrade_closes_the_running_copy_and_replaces_it(desktop, prefix, drive_c):
    d = desktop
    assert install(d, prefix) == 0
    make_it_an_old_build(d, prefix)
    app = run_installed(d, prefix)

    assert install(d, prefix) == 0
    # Closed as File > Exit closes it: its request let go once, its icon gone, its own exit.
    assert_ended_cleanly(app, app.wait(timeout=30))
    with open(os.path.join(d.wine_path(prefix, INSTALLED), "lumivel.exe"), "rb") as a, \
            open(EXE, "rb") as b:
        assert a.read() == b.read(), "the running copy's executable was not replaced"
    assert uninstall(d, prefix) == 0


def test_an_uninstall_closes_the_running_copy_and_leaves_nothing(desktop, prefix, drive_c):
    d = desktop
    before = files_under(drive_c)
    assert install(d, prefix) == 0
    app = run_installed(d, prefix)

    assert uninstall(d, prefix) == 0
    assert_ended_cleanly(app, app.wait(timeout=30))
    assert files_under(drive_c) - before == set()
    assert d.wine_registry(prefix, UNINSTALL_KEY) is None
    assert d.wine_registry(prefix, VENDOR_KEY) is None


def test_a_copy_that_does_not_close_stops_both_and_nothing_changes(desktop, prefix, drive_c):
    d = desktop
    assert install(d, prefix) == 0
    make_it_an_old_build(d, prefix)
    app = run_installed(d, prefix)
    # Hung: its close request waits in its queue, unread.
    os.kill(app.pid, signal.SIGSTOP)
    try:
        installed = state(d, prefix, drive_c)
        assert install(d, prefix) == 2
        assert state(d, prefix, drive_c) == installed
        assert uninstall_in_place(d, prefix) == 2
        assert state(d, prefix, drive_c) == installed
    finally:
        os.kill(app.pid, signal.SIGCONT)
    # Once it answers again it reads the close request it was sent, and ends.
    assert_ended_cleanly(app, app.wait(timeout=30))
    assert uninstall(d, prefix) == 0
    assert d.wine_registry(prefix, UNINSTALL_KEY) is None


RUNNING = ("Lumivel is still running and did not close.\n\nEnd it with File > Exit, then choose "
           "Retry. Cancel leaves everything as it was.")


def titled(person, title):
    return [w for w in person.d.client_list() if (person._wm_props(w)[1] or "").strip() == title]


def test_interactively_the_uninstaller_says_it_is_running_and_goes_on_at_retry(desktop, prefix,
                                                                                drive_c):
    d = desktop
    before = files_under(drive_c)
    assert install(d, prefix) == 0
    app = run_installed(d, prefix)
    os.kill(app.pid, signal.SIGSTOP)
    try:
        installed = state(d, prefix, drive_c)
        # Its window and its message box carry the same title.
        uninstaller = WinApp(d, prefix, exe=INSTALLED + r"\Uninstall.exe")
        assert wait_for(lambda: titled(uninstaller, "Lumivel Uninstall"), timeout=30)
        page = titled(uninstaller, "Lumivel Uninstall")[0]
        # Its first page's default button is Uninstall.
        uninstaller.key(page, "Return")
        # Wine's record of the box: its text is set once it has been made.
        assert wait_for(lambda: RUNNING in uninstaller.texts(), timeout=30)
        assert wait_for(lambda: len(titled(uninstaller, "Lumivel Uninstall")) == 2, timeout=5)
        assert state(d, prefix, drive_c) == installed
    finally:
        os.kill(app.pid, signal.SIGCONT)
    assert_ended_cleanly(app, app.wait(timeout=30))
    # Retry is the box's default; once done, the last page's default is Close.
    box = [w for w in titled(uninstaller, "Lumivel Uninstall") if w != page][0]
    uninstaller.key(box, "Return")
    assert wait_for(lambda: "Uninstallation Complete" in uninstaller.texts(), timeout=30)
    uninstaller.key(page, "Return")
    d.wine_wait(prefix)
    assert files_under(drive_c) - before == set()
    assert d.wine_registry(prefix, UNINSTALL_KEY) is None

"""The command-line wrapper, desktop.py -- CMD: the command runs inside the desktop, its exit
code comes back, and the desktop goes with it however the wrapper ends."""

import os
import shutil
import signal
import subprocess
import uuid

import pytest

from checks import HERE

from desktop import Desktop, pid_alive

DESKTOP_PY = os.path.join(HERE, "desktop.py")


def tagged_pids(tag):
    """Live processes whose environment carries HARNESS_TEST_TAG=tag."""
    needle = f"HARNESS_TEST_TAG={tag}".encode()
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/environ", "rb") as f:
                if needle in f.read().split(b"\0") and pid_alive(int(p)):
                    out.append(int(p))
        except OSError:
            pass
    return out


@pytest.fixture
def wrapper():
    """Starts desktop.py with a tag in its environment; kills anything tagged if a test fails."""
    tags, procs = [], []

    def start(args, env=None):
        tag = uuid.uuid4().hex
        tags.append(tag)
        full_env = dict(os.environ, HARNESS_TEST_TAG=tag)
        full_env.update(env or {})
        p = subprocess.Popen(["/usr/bin/python3", DESKTOP_PY] + args, env=full_env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(p)
        return p, tag

    yield start
    for tag in tags:
        for pid in tagged_pids(tag):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for p in procs:
        p.kill()
        p.communicate()


def test_wrapper_runs_command_inside_and_passes_exit_code(wrapper):
    script = ('test "$DISPLAY" != "$OUTER_DISPLAY" && xdpyinfo >/dev/null && '
              'busctl --system --json=short call org.freedesktop.login1 /org/freedesktop/login1 '
              'org.freedesktop.login1.Manager ListInhibitors >/dev/null && '
              'gdbus call --session --dest org.gnome.SessionManager '
              '--object-path /org/gnome/SessionManager '
              '--method org.gnome.SessionManager.IsInhibited 4 >/dev/null && exit 7')
    p, tag = wrapper(["--no-tray", "--gnome", "--", "sh", "-c", script],
                     env={"OUTER_DISPLAY": os.environ.get("DISPLAY", "")})
    out, err = p.communicate(timeout=60)
    assert p.returncode == 7, err
    assert tagged_pids(tag) == []

    p, tag = wrapper(["--no-logind", "--", "/nonexistent/program"])
    out, err = p.communicate(timeout=60)
    assert p.returncode == 127
    assert "/nonexistent/program" in err
    assert tagged_pids(tag) == []


def test_wrapper_reports_a_desktop_that_cannot_come_up(wrapper, tmp_path):
    # A PATH without Xvfb: the buses come up, the display cannot.
    bindir = tmp_path / "bin"
    bindir.mkdir()
    for tool in ("setpriv", "dbus-daemon"):
        os.symlink(subprocess.check_output(["which", tool], text=True).strip(), bindir / tool)
    p, tag = wrapper(["--no-tray", "--no-logind", "--", "true"], env={"PATH": str(bindir)})
    out, err = p.communicate(timeout=60)
    assert p.returncode == 125
    assert "did not come up" in err and "xvfb" in err.lower()
    assert tagged_pids(tag) == []


def test_wrapper_forwards_sigterm_and_cleans_up(wrapper):
    p, tag = wrapper(["--", "sh", "-c", "echo ready; exec sleep 120"])
    assert p.stdout.readline().strip() == "ready"
    assert len(tagged_pids(tag)) > 5
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 128 + signal.SIGTERM, err
    assert tagged_pids(tag) == []


def test_wrapper_killed_outright_takes_the_desktop_down(wrapper):
    p, tag = wrapper(["--gnome", "--xfce", "--", "sh", "-c", "echo ready; exec sleep 120"])
    assert p.stdout.readline().strip() == "ready"
    services = tagged_pids(tag)
    tmp = display = None
    for pid in services:
        with open(f"/proc/{pid}/environ", "rb") as f:
            env = dict(i.split(b"=", 1) for i in f.read().split(b"\0") if b"=" in i)
        tmp = env.get(b"LUMIVEL_DESKTOP", b"").decode() or tmp
        display = env.get(b"DISPLAY", b"").decode() or display
    assert tmp and display and len(services) > 8
    x_socket = f"/tmp/.X11-unix/X{display[1:]}"
    x_inode = os.stat(x_socket).st_ino
    try:
        p.kill()
        p.communicate(timeout=10)
        assert Desktop.wait_for(lambda: not tagged_pids(tag), timeout=15), tagged_pids(tag)
        # Xvfb removed its socket from the shared /tmp on the way out (another
        # desktop may have taken the number since, with a socket of its own).
        try:
            assert os.stat(x_socket).st_ino != x_inode
        except FileNotFoundError:
            pass
    finally:
        # Nobody was left to remove it.
        shutil.rmtree(tmp, ignore_errors=True)

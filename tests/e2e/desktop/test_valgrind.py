"""The real program under valgrind's memcheck, used as a person would, ending by itself."""

import os
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import EXE, ROOT as SOURCE, App, own_logind_locks, wait_for

# Where Lumivel's own code lives in the source tree.
OWN = ("app", "power", "ui", "tray", "resources")

# valgrind runs the program many times slower: these are only there so a hang cannot last.
START = 180.0
STEP = 60.0

pytestmark = pytest.mark.skipif(
    bool(os.environ.get("LUMIVEL_SANITIZED")),
    reason="the sanitizer build's executable does not run under valgrind")


class UnderValgrind(App):
    """App, started by valgrind; valgrind runs the program in its own process, so the pid,
    the window's _NET_WM_PID and the lock's pid are the same one."""

    def __init__(self, desktop, xml_file):
        env = dict(desktop.env)
        # GLib's slice allocator hides frees from memcheck; gc-friendly clears freed pointers.
        env.update({"G_SLICE": "always-malloc", "G_DEBUG": "gc-friendly"})
        argv = ["valgrind", "--tool=memcheck", "--xml=yes", f"--xml-file={xml_file}",
                "--num-callers=40", "--leak-check=full", "--show-leak-kinds=definite",
                "--errors-for-leak-kinds=definite", EXE]
        self.d = desktop
        self.proc = desktop.spawn(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.proc.pid
        self._out = None


def frame_path(frame):
    """The source file of a stack frame as valgrind read it from the debug info, or None."""
    file = frame.findtext("file")
    if not file:
        return None
    return os.path.normpath(os.path.join(frame.findtext("dir") or "", file))


def is_own(frame, exe):
    """A frame in one of Lumivel's source files. The build writes paths relative to the source
    folder, with the build folder's name in front where that sits inside it, so a relative
    path counts only in Lumivel's own executable, and only if it names a file of the tree."""
    path = frame_path(frame)
    if path is None:
        return False
    if os.path.isabs(path):
        path = os.path.relpath(os.path.realpath(path), SOURCE)
        if path.startswith(".."):
            return False
    elif os.path.realpath(frame.findtext("obj") or "") != exe:
        return False
    parts = path.split(os.sep)
    return any(parts[i] in OWN and os.path.isfile(os.path.join(SOURCE, *parts[i:]))
               for i in range(len(parts)))


# The C and C++ runtimes and valgrind's own replacements: a fault inside memcpy or operator
# new belongs to whoever called them.
RUNTIME = ("vgpreload_", "libc.so", "libstdc++.so", "libm.so", "ld-linux")


def culprit(error):
    """The first frame of the error's own stack (where it happened, or where a lost block
    was allocated) outside the runtimes: the code that did it."""
    stack = error.find("stack")
    for f in stack.iter("frame") if stack is not None else ():
        if not os.path.basename(f.findtext("obj") or "").startswith(RUNTIME):
            return f
    return None


def describe(error):
    what = error.findtext("what") or error.findtext("xwhat/text") or "?"
    frames = []
    for f in error.iter("frame"):
        path = frame_path(f)
        where = f"{path}:{f.findtext('line')}" if path else os.path.basename(
            f.findtext("obj") or "?")
        frames.append(f"{f.findtext('fn') or '??'} ({where})")
    return f"{error.findtext('kind')}: {what}\n      " + "\n      ".join(frames[:12])


def has_debug_lines(path):
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True).stdout
    return ".debug_line" in out


def test_a_countdown_under_memcheck_shows_no_error_in_lumivels_code(desktop, tmp_path):
    exe = os.path.realpath(EXE)
    # Without line tables no frame would name a file, and the check below could not fail.
    assert has_debug_lines(exe), f"{exe} has no debug line tables"
    xml_file = tmp_path / "memcheck.xml"
    app = UnderValgrind(desktop, xml_file)
    try:
        win = app.window(timeout=START)
        assert win, "the main window never appeared"
        assert wait_for(lambda: own_logind_locks(desktop, app.pid), timeout=STEP)
        assert app.icon(timeout=STEP), "the icon never appeared in the tray"
        # Two seconds in Seconds, typed: Days has the focus, Tab walks to Seconds.
        app.key(win, "Tab", "Tab", "Tab", "ctrl+a", "2")
        app.click_start(win)
        assert wait_for(lambda: app.in_tray(win), timeout=STEP)
        rc = app.wait(timeout=STEP + 3)
        assert rc == 0, app.output[1][-4000:] if app.output else "still running after the end"
        assert wait_for(lambda: own_logind_locks(desktop, app.pid) == [], timeout=10)
    finally:
        app.kill()

    root = ET.parse(xml_file).getroot()
    assert root.findtext("tool") == "memcheck"
    assert root.findtext("pid") == str(app.pid)
    assert root.findtext("args/argv/exe") == EXE
    assert [s.findtext("state") for s in root.iter("status")] == ["RUNNING", "FINISHED"]

    errors = root.findall("error")
    ours = [e for e in errors if culprit(e) is not None and is_own(culprit(e), exe)]
    # Inside the toolkit, though Lumivel's code is further down the stack (a window it made).
    reached = [e for e in errors
               if e not in ours and any(is_own(f, exe) for f in e.iter("frame"))]
    elsewhere = [e for e in errors if e not in ours and e not in reached]
    for title, group in (("inside the toolkit, called from Lumivel's code", reached),
                         ("entirely outside Lumivel's code", elsewhere)):
        if group:
            print(f"{len(group)} memcheck errors {title}:")
            for e in group:
                print("  " + describe(e))
    assert not ours, "memcheck errors in Lumivel's code:\n  " + "\n  ".join(map(describe, ours))

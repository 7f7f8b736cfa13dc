"""Where one launch's instructions went, from callgrind's dumps: each function's inclusive
count and its callees' (callgrind_annotate --tree=calling), summed into the steps of a wx
program's start-up."""

import re
import subprocess

_LINE = re.compile(r"^\s*([\d,]+) \([ \d.]+%\)\s+([*>])\s+(.*?)(?: \([\d,]+x\))? \[[^\]]*\]$")

# The frame's constructor, step by step: the first pattern that a callee's name starts with
# names its step. The rest of the constructor counts as "the rest of the window's set-up".
CONSTRUCTOR_STEPS = (
    ("the frame: GTK's settings and theme, read with the first window", ("wxFrame::Create",)),
    ("the four spin controls", ("wxSpinCtrl",)),
    ("the four labels", ("wxStaticText",)),
    ("the two buttons", ("wxButton",)),
    ("the icons: decoded and handed to the window", ("AppIcon::", "FloorIcons::",
                                                     "wxTopLevelWindowGTK::SetIcons")),
    ("the tray icon", ("taskbar::", "wxTaskBarIcon", "TrayHost::")),
    ("the menus and their accelerators", ("wxMenu", "wxFrameBase::SetMenuBar")),
    ("the sizers: size hints and fit", ("wxSizer", "wxWindowBase::Fit", "wxTopLevelWindowGTK"
                                        "::DoSetSizeHints")),
    ("the keep-awake request: asked, answered later", ("KeepAwake::",)),
)
SHOW = "showing the window: realized, sized, mapped"
MAIN_LOOP = "the main loop: events and drawing, until the window and the icon are up"
MAIN_LOOP_BUSES = "the main loop: the buses' answers, and the tray icon placed after them"
OTHER_THREADS_DBUS = "GLib's threads: D-Bus connections"
OTHER_THREADS = "GLib's and pango's threads: fontconfig's set-up"


def graph(path):
    """{function: (inclusive, {callee: inclusive of the calls from here})} and the total."""
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--tree=calling",
                          "--threshold=100", path], capture_output=True, text=True,
                         check=True).stdout
    nodes, current, total = {}, None, 0
    for line in out.split("\n"):
        if line.endswith("PROGRAM TOTALS"):
            total = int(line.split()[0].replace(",", ""))
            continue
        m = _LINE.match(line)
        if not m:
            continue
        cost, kind = int(m.group(1).replace(",", "")), m.group(2)
        name = m.group(3).split(":", 1)[1] if ":" in m.group(3) else m.group(3)
        if kind == "*":
            current = nodes.setdefault(name, [cost, {}])
            current[0] = cost
        elif current is not None:
            current[1][name] = current[1].get(name, 0) + cost
    return nodes, total


def _named(nodes, pattern):
    """The function whose name, after any namespace, matches pattern."""
    for name in nodes:
        if re.search(r"(^|::)" + pattern, name):
            return name
    return None


def _incl(nodes, name):
    return nodes[name][0] if name in nodes else 0


def _callee(nodes, caller, prefix):
    if caller not in nodes:
        return 0
    return sum(c for n, c in nodes[caller][1].items() if n.startswith(prefix))


def merged(paths):
    """The graphs of several dumps of one run, added up, and their total."""
    nodes, total = {}, 0
    for path in paths:
        more, n = graph(path)
        total += n
        for name, (incl, callees) in more.items():
            node = nodes.setdefault(name, [0, {}])
            node[0] += incl
            for callee, cost in callees.items():
                node[1][callee] = node[1].get(callee, 0) + cost
    return nodes, total


def startup_steps(paths, frame_class):
    """{step: instructions} over a run's dumps: exec to the window and the icon up."""
    nodes, total = merged(paths)
    steps = {}
    steps["the libraries: loaded and linked (ld.so)"] = _incl(nodes, "_dl_start")
    steps["the libraries: their initialisers"] = _incl(nodes, "_dl_init")
    steps["the toolkit's start: GTK, the display"] = _incl(nodes, "wxInitialize(int&, wchar_t**)")
    # An anonymous namespace may stand before the class.
    ctor = _named(nodes, r"%s::%s\(" % (frame_class, frame_class))
    rest = _incl(nodes, ctor)
    for label, _ in CONSTRUCTOR_STEPS:
        steps[label] = 0
    for callee, cost in (nodes[ctor][1].items() if ctor else ()):
        for label, prefixes in CONSTRUCTOR_STEPS:
            if callee.startswith(prefixes):
                steps[label] += cost
                rest -= cost
                break
    steps["the rest of the window's set-up"] = rest
    # Shown once at start-up; by its own count, as a dump may come while it runs.
    steps[SHOW] = _incl(nodes, "wxTopLevelWindowGTK::Show(bool)")
    # GLib calls these back with the buses' answers; the tray icon is placed from them too.
    answers = sum(cost for name, (cost, _) in nodes.items() if re.match(
        r"(StatusNotifierItem::Impl::On|StatusNotifierWatch::On|InhibitHolder::On)", name))
    steps[MAIN_LOOP_BUSES] = answers
    steps[MAIN_LOOP] = _incl(nodes, "wxAppConsoleBase::MainLoop()") - answers
    threads = _incl(nodes, "start_thread")
    # A connection is set up in a thread of GLib's pool; GDBus's own thread runs a main loop
    # of its own, which is the one not run by gtk_main.
    dbus = (_incl(nodes, "g_initable_init") + _incl(nodes, "g_main_loop_run")
            - _callee(nodes, "gtk_main", "g_main_loop_run"))
    steps[OTHER_THREADS_DBUS] = dbus
    steps[OTHER_THREADS] = threads - dbus
    steps["everything else"] = total - sum(steps.values())
    return steps

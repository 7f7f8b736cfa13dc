"""desktop.py's command line: runs one command inside a private desktop, for CTest.

    desktop.py [--no-tray] [--no-logind] [--gnome] [--xfce] [--panel] [--wayland NAME] -- CMD
"""

import argparse
import os
import signal
import sys

from desktop import COMPOSITORS, Desktop, DesktopError, _killpg


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Run a command inside a private headless desktop.",
        usage="%(prog)s [--no-tray] [--no-logind] [--gnome] [--xfce] [--panel] "
              "[--wayland NAME] -- CMD [ARGS...]")
    ap.add_argument("--no-tray", action="store_true", help="do not start trayer")
    ap.add_argument("--no-logind", action="store_true", help="do not start systemd-logind")
    ap.add_argument("--gnome", action="store_true", help="start gnome-session")
    ap.add_argument("--xfce", action="store_true", help="start xfce4-power-manager")
    ap.add_argument("--panel", action="store_true", help="start xfce4-panel, an SNI host")
    ap.add_argument("--wayland", choices=COMPOSITORS, metavar="NAME",
                    help="a Wayland session instead of Xvfb and openbox: "
                         + ", ".join(COMPOSITORS))
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    args = ap.parse_args(argv)
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        ap.error("no command given")

    child = None
    stopping = []

    def on_signal(signum, frame):
        stopping.append(signum)
        if child is None or len(stopping) > 1:
            raise KeyboardInterrupt
        _killpg(child.pid, signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, on_signal)

    name = os.path.basename(sys.argv[0])
    d = Desktop(tray=not args.no_tray, logind=not args.no_logind, gnome=args.gnome,
                xfce=args.xfce, panel=args.panel, wayland=args.wayland)
    try:
        d.__enter__()
    except (DesktopError, OSError) as e:
        print(f"{name}: the desktop did not come up: {e}", file=sys.stderr)
        return 125
    except KeyboardInterrupt:
        return 128 + (stopping[0] if stopping else signal.SIGINT)
    try:
        try:
            # Dies with us even if we are killed outright (a CTest timeout).
            child = d.spawn(["setpriv", "--pdeathsig", "KILL", "--"] + cmd)
        except OSError as e:
            print(f"{name}: cannot run {cmd[0]}: {e}", file=sys.stderr)
            return 127
        rc = child.wait()
        return rc if rc >= 0 else 128 - rc
    except KeyboardInterrupt:
        return 128 + (stopping[0] if stopping else signal.SIGINT)
    finally:
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        d.close()

#!/usr/bin/python3
"""The About box's build stamp follows SOURCE_DATE_EPOCH, so that a build can be reproduced.

Compiles the main window's source once more, with the build's own command line, under two
fixed epochs, and looks for the stamp the About box would show in the object file.

    check_build_stamp.py BUILD_DIR
"""

import json
import os
import shlex
import subprocess
import sys
import tempfile

CASES = [
    # A day below 10 is padded with a space.
    (1186002442, b"Aug  1 2007", b"21:07:22"),
    (1765432109, b"Dec 11 2025", b"05:48:29"),
]


def main(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    entry = next(e for e in entries if e["file"].endswith(os.path.join("ui", "MyFrame.cpp")))
    argv = shlex.split(entry["command"])
    out = argv.index("-o")
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for epoch, date, time in CASES:
            obj = os.path.join(tmp, "MyFrame-%d.o" % epoch)
            argv[out + 1] = obj
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
            subprocess.run(argv, cwd=entry["directory"], env=env, check=True)
            with open(obj, "rb") as f:
                data = f.read()
            ok = date in data and time in data
            print("%s SOURCE_DATE_EPOCH=%d gives %s %s" % (
                "ok  " if ok else "FAIL", epoch, date.decode(), time.decode()))
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

"""The Windows build, twice from two copies of the source with the same SOURCE_DATE_EPOCH,
gives the same executable, zip and installer, byte for byte.

    windows_reproducible.py SOURCE_DIR WORK_DIR WX_DIR
"""

import hashlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from report import report  # noqa: E402

OUTPUTS = ("lumivel.exe", "lumivel-1.0-win32.zip", "lumivel-1.0-win32-setup.exe")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main(src, work, wx):
    subprocess.run([sys.executable, os.path.join(HERE, "build_twice.py"), src, work,
                    "--windows", wx], check=True)
    results = []
    for name in OUTPUTS:
        a, b = (os.path.join(work, copy, "build", "dist", name) for copy in ("one", "two"))
        ha, hb = sha256(a), sha256(b)
        results.append((ha == hb, f"{name}: {ha[:16]} and {hb[:16]}"))
        if ha != hb:
            print(subprocess.run(["cmp", a, b], capture_output=True, text=True).stdout.strip())
    return report(results)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

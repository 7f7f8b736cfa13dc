"""Builds the Release package twice, from two copies of the source at different paths, each in
a clean build folder, with the same SOURCE_DATE_EPOCH: what a distribution's rebuild does.

    build_twice.py SOURCE_DIR WORK_DIR [--windows WX_DIR]

Leaves WORK_DIR/one and WORK_DIR/two, each with build/lumivel and build/lumivel_1.0_*.deb; the
package tests read them. With --windows, the Windows build against the toolkit in WX_DIR
(what scripts/build-wxmsw prints) instead: build/dist holds the executable, the zip and the
installer."""

import os
import shutil
import subprocess
import sys

EPOCH = "1765432109"
# Different depths and names, so that no path can hide in the output unnoticed.
COPIES = {"one": "lumivel", "two": os.path.join("elsewhere", "deeper", "src")}


def copy_source(src, dest):
    top = {".git", "Testing"}

    def ignore(folder, names):
        skip = {n for n in names if n == "__pycache__"}
        if os.path.samefile(folder, src):
            skip |= {n for n in names if n in top or n.startswith("build")}
        return skip

    shutil.copytree(src, dest, ignore=ignore, symlinks=True)


def configure(tree, out, wx):
    argv = ["cmake", "-S", tree, "-B", out, "-DLUMIVEL_TESTS=OFF", "-DLUMIVEL_BENCH=OFF"]
    if not wx:
        return argv + ["-DCMAKE_BUILD_TYPE=Release"]
    return argv + ["-DCMAKE_BUILD_TYPE=MinSizeRel",
                   "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "mingw-i686.cmake"),
                   "-DwxWidgets_DIR=" + os.path.join(wx, "lib", "cmake", "wxWidgets")]


def build(src, work, wx=None):
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    # Nothing of the caller's build settings may leak in.
    for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS"):
        env.pop(name, None)
    jobs = str(os.cpu_count() or 2)
    for name, rel in COPIES.items():
        root = os.path.join(work, name)
        tree = os.path.join(root, rel)
        copy_source(src, tree)
        out = os.path.join(root, "build")
        steps = [
            configure(tree, out, wx),
            ["cmake", "--build", out, "-j", jobs],
            ["cpack", "-B", out, "--config", os.path.join(out, "CPackConfig.cmake")],
        ]
        for argv in steps:
            res = subprocess.run(argv, env=env, cwd=out if argv[0] == "cpack" else None,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if res.returncode != 0:
                sys.stderr.write(res.stdout)
                sys.exit(f"{' '.join(argv)} failed with {res.returncode}")


def main():
    src, work = (os.path.abspath(a) for a in sys.argv[1:3])
    wx = sys.argv[4] if sys.argv[3:4] == ["--windows"] else None
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    build(src, work, wx)
    return 0


if __name__ == "__main__":
    sys.exit(main())

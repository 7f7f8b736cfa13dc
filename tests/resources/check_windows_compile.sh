#!/bin/sh
# Compiles the Windows keep-awake code with the MinGW cross compiler, so a
# Linux-only build still notices when it stops building for Windows.
#   check_windows_compile.sh [REPO_ROOT]
set -u

root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cxx=${CXX_MINGW:-i686-w64-mingw32-g++}
src=power/KeepAwakeWindows.cpp

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "windows-compile: FAIL: $cxx not found"
    exit 1
fi
if [ ! -f "$root/$src" ]; then
    echo "windows-compile: FAIL: $root/$src does not exist"
    exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumivel-wincc.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if "$cxx" -std=c++17 -Wall -Wextra -Werror -c -I"$root" "$root/$src" -o "$tmp/KeepAwakeWindows.o"; then
    if [ -s "$tmp/KeepAwakeWindows.o" ]; then
        echo "windows-compile: $src compiles for Windows"
        exit 0
    fi
    echo "windows-compile: FAIL: no object file written for $src"
    exit 1
fi
echo "windows-compile: FAIL: $src does not compile for Windows (see above)"
exit 1

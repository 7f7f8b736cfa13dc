#!/bin/sh
# Compiles the Windows files that need no toolkit headers with the MinGW cross
# compiler, so a Linux-only build still notices when they stop building for Windows.
#   check_windows_compile.sh [REPO_ROOT]
set -u

root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cxx=${CXX_MINGW:-i686-w64-mingw32-g++}
sources="power/KeepAwakeWindows.cpp ui/NativeWindowWindows.cpp"

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "windows-compile: FAIL: $cxx not found"
    exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumivel-wincc.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

status=0
for src in $sources; do
    obj="$tmp/$(basename "$src" .cpp).o"
    if [ ! -f "$root/$src" ]; then
        echo "windows-compile: FAIL: $root/$src does not exist"
        status=1
    elif ! "$cxx" -std=c++17 -Wall -Wextra -Werror -c -I"$root" "$root/$src" -o "$obj"; then
        echo "windows-compile: FAIL: $src does not compile for Windows (see above)"
        status=1
    elif [ ! -s "$obj" ]; then
        echo "windows-compile: FAIL: no object file written for $src"
        status=1
    else
        echo "windows-compile: $src compiles for Windows"
    fi
done
exit $status

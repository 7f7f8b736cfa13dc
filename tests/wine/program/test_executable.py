"""lumivel.exe as it ships, read as a file, never run: one 32-bit GUI executable that needs
nothing but Windows."""

import re
import subprocess

from conftest import SHIPPED_EXE as EXE

# Windows' own libraries; the compiler's (libstdc++, libgcc, winpthread) are linked in.
SYSTEM_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
               "msvcrt.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "shell32.dll",
               "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winspool.drv"}


def headers():
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", EXE], capture_output=True,
                          text=True, check=True).stdout


def test_it_is_a_32_bit_gui_executable():
    out = headers()
    assert re.search(r"^Magic\s+010b\s+\(PE32\)", out, re.M), "not PE32"
    assert re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", out, re.M)


def test_it_imports_only_windows_own_libraries():
    dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", headers())}
    assert "kernel32.dll" in dlls and "user32.dll" in dlls
    assert dlls <= SYSTEM_DLLS, dlls - SYSTEM_DLLS


def test_it_is_stripped():
    out = subprocess.run(["i686-w64-mingw32-objdump", "-h", EXE], capture_output=True,
                         text=True, check=True).stdout
    assert not re.search(r"\.debug_|\.stab", out)
    syms = subprocess.run(["i686-w64-mingw32-nm", EXE], capture_output=True, text=True)
    assert "no symbols" in syms.stderr

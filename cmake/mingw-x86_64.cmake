# Cross-builds for 64-bit Windows with Debian's mingw-w64 toolchain: what the Wine tests run
# on a machine that runs no 32-bit programs.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(LUMIVEL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

# Cross-builds for 32-bit Windows with Debian's mingw-w64 toolchain: what ships, since it runs on
# 32-bit and 64-bit Windows alike.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUMIVEL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)

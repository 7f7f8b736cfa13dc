# What the Windows cross-builds share (mingw-i686.cmake, mingw-x86_64.cmake): Debian's mingw-w64
# toolchain for LUMIVEL_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)

set(_triplet ${LUMIVEL_MINGW_TRIPLET})
# The posix thread model, which the toolkit's std::thread and std::mutex need.
find_program(CMAKE_C_COMPILER NAMES ${_triplet}-gcc-posix ${_triplet}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_triplet}-g++-posix ${_triplet}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_triplet}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

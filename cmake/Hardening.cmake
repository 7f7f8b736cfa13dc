# The protections a distribution builds its packages with, for every build of the program and
# its tests: a position-independent executable, the relocations made read-only after start-up
# with every symbol bound at load (full RELRO), and canaries on the stack. Where the compiler
# optimises, glibc's checked variants of the string and memory functions are used too.
# (Windows linkers give ASLR and DEP by default.)
if(WIN32)
  return()
endif()

include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# Some toolchains define it already, at another level.
set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
if(LUMIVEL_SANITIZE)
  # Fortify's __*_chk replacements bypass ASan's interceptors, so ASan would check less.
  add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE>)
else()
  add_compile_options($<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)

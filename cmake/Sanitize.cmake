# LUMIVEL_SANITIZE builds the program, its library and the tests with AddressSanitizer
# (LeakSanitizer included) and UndefinedBehaviorSanitizer. Any report ends the process with an
# error, so that a test which runs into one fails: ASan stops at its first report by default,
# UBSan is told to here. The run-time options and the toolkit's suppressions are in
# tests/sanitizers/ and reach the tests through tests/CMakeLists.txt.
option(LUMIVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(NOT LUMIVEL_SANITIZE)
  return()
endif()
if(MSVC)
  message(FATAL_ERROR "LUMIVEL_SANITIZE is for GCC and Clang")
endif()

set(_sanitize -fsanitize=address,undefined)
add_compile_options(${_sanitize} -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_link_options(${_sanitize})
# GCC 12's flow analysis, with ASan's checks inlined, warns of uninitialised members deep in
# libstdc++'s std::regex (GCC bug 105616); the plain build keeps the warning.
add_compile_options(-Wno-maybe-uninitialized)

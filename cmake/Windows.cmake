# How lumivel.exe is linked: one file that runs on a bare Windows, with no DLL of the
# compiler's beside it, and nothing in it that the program never calls.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-static -Wl,--gc-sections
                 # The link time would make every build's bytes differ.
                 -Wl,--no-insert-timestamp
                 $<$<CONFIG:Release,MinSizeRel>:-s>)
# The toolkit is built without its run-time checks (scripts/build-wxmsw), and its headers must
# agree; its CMake package does not say so itself.
add_compile_definitions(wxDEBUG_LEVEL=0)

# The manifest names the architecture a build is for, for the program and for the common
# controls it asks for. It is made from its template into the build folder, where every resource
# script compiled here finds it.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LUMIVEL_MANIFEST_ARCH amd64)
else()
  set(LUMIVEL_MANIFEST_ARCH x86)
endif()
set(LUMIVEL_MANIFEST ${PROJECT_BINARY_DIR}/resources/lumivel.manifest)
configure_file(${PROJECT_SOURCE_DIR}/resources/lumivel.manifest.in ${LUMIVEL_MANIFEST} @ONLY)
include_directories($<$<COMPILE_LANGUAGE:RC>:${PROJECT_BINARY_DIR}/resources>)

# The benchmark reads what each executable is made of from the linker's map beside it; the
# map changes nothing in the executable.
option(LUMIVEL_LINK_MAP "Write each executable's linker map beside it" OFF)
function(lumivel_link_map target)
  if(LUMIVEL_LINK_MAP)
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endif()
endfunction()

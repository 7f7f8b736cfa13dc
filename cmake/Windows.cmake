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

# The benchmark reads what each executable is made of from the linker's map beside it; the
# map changes nothing in the executable.
option(LUMIVEL_LINK_MAP "Write each executable's linker map beside it" OFF)
function(lumivel_link_map target)
  if(LUMIVEL_LINK_MAP)
    target_link_options(${target} PRIVATE "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  endif()
endfunction()

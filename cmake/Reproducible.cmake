# The same sources give the same bytes wherever they are built: paths are written relative to
# the source and build folders. The build stamp follows SOURCE_DATE_EPOCH (the compiler reads
# it for __DATE__ and __TIME__).
if(MSVC)
  return()
endif()

# The build folder may sit inside the source folder; the compiler takes the last match.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

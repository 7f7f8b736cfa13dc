# Turns image files into C++ byte arrays with a table of them:
#   cmake -DINPUTS="a.png|b.png" -DPIXELS="16|32" -DOUTPUT=f.cpp -DSYMBOL=name -P embed.cmake
# gives name_data[], name_length[], name_pixels[] and name_count.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
string(REPLACE "|" ";" PIXELS "${PIXELS}")
set(body "#include <cstddef>\n")
set(data "")
set(lengths "")
set(index 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR length "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
         bytes "${bytes}")
  string(APPEND body "static const unsigned char image${index}[] = {\n${bytes}};\n")
  string(APPEND data "image${index}, ")
  string(APPEND lengths "${length}, ")
  math(EXPR index "${index} + 1")
endforeach()
string(REPLACE ";" ", " pixels "${PIXELS}")
string(APPEND body
       "extern const unsigned char* const ${SYMBOL}_data[] = {${data}};\n"
       "extern const std::size_t ${SYMBOL}_length[] = {${lengths}};\n"
       "extern const int ${SYMBOL}_pixels[] = {${pixels}};\n"
       "extern const std::size_t ${SYMBOL}_count = ${index};\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

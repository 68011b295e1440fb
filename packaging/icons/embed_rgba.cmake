# Writes a C++ header holding a raw 8-bit RGBA image as a byte array.
#
#   cmake -DINPUT=<file.rgba> -DOUTPUT=<header> -DWIDTH=<px> -DHEIGHT=<px> -P embed_rgba.cmake
#
# The header defines, in namespace k7r::app, WINDOW_ICON_WIDTH, WINDOW_ICON_HEIGHT
# and WINDOW_ICON_RGBA[WIDTH * HEIGHT * 4] (rows top to bottom, R G B A per pixel).
foreach(var INPUT OUTPUT WIDTH HEIGHT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_rgba.cmake: ${var} is not set")
  endif()
endforeach()

math(EXPR expected "${WIDTH} * ${HEIGHT} * 4")
file(SIZE "${INPUT}" actual)
if(NOT actual EQUAL expected)
  message(FATAL_ERROR "embed_rgba.cmake: ${INPUT} holds ${actual} bytes, "
                      "a ${WIDTH} x ${HEIGHT} RGBA image needs ${expected}")
endif()

file(READ "${INPUT}" hex HEX)
# 16 pixels (64 bytes) a line, each byte as 0xNN.
string(REGEX REPLACE "(................................................................................................................................)"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${source} by embed_rgba.cmake; do not edit.
#pragma once

namespace k7r::app {

inline constexpr int WINDOW_ICON_WIDTH = ${WIDTH}, WINDOW_ICON_HEIGHT = ${HEIGHT};

// ${WIDTH} x ${HEIGHT} pixels, rows top to bottom, 8-bit R, G, B, A per pixel.
inline constexpr unsigned char WINDOW_ICON_RGBA[${WIDTH} * ${HEIGHT} * 4] = {
${bytes}
};

}  // namespace k7r::app
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

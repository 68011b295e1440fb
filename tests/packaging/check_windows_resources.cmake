# Compiles the build's k7r-updater.rc (from packaging/windows/k7r-updater.rc.in) to the COFF
# object that a Windows link would take, reads it back with windres and checks what the
# executable carries: PRODUCT_NAME and VERSION (X.Y.Z) are what its version information must say.
#
#   cmake -DWINDRES=... [-DPREPROCESSOR=cpp] -DRC=... -DPRODUCT_NAME=... -DVERSION=...
#         -DOUT_DIR=... -P check_windows_resources.cmake
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION is not X.Y.Z: '${VERSION}'")
endif()
set(numbers "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, 0")
string(REPLACE "." "\\." version "${VERSION}")
string(REPLACE "." "\\." product "${PRODUCT_NAME}")
if(product STREQUAL "")
  message(FATAL_ERROR "no PRODUCT_NAME given")
endif()
get_filename_component(rc_dir "${RC}" DIRECTORY)
set(object "${OUT_DIR}/k7r-updater.res.o")
set(preprocess "")
if(PREPROCESSOR)
  set(preprocess "--preprocessor=${PREPROCESSOR}")
endif()

execute_process(
  COMMAND "${WINDRES}" ${preprocess} --include-dir "${rc_dir}" -i "${RC}" -O coff -o "${object}"
  WORKING_DIRECTORY "${rc_dir}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres failed on ${RC}:\n${errors}")
endif()

execute_process(
  COMMAND "${WINDRES}" -J coff -i "${object}" -O rc
  RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read back ${object}:\n${errors}")
endif()

set(expected
  # version information
  "FILEVERSION ${numbers}"
  "PRODUCTVERSION ${numbers}"
  "VALUE \"ProductName\", \"${product}\""
  "VALUE \"FileDescription\", \"${product}\""
  "VALUE \"FileVersion\", \"${version}\""
  "VALUE \"ProductVersion\", \"${version}\""
  "VALUE \"CompanyName\", \"VELM Audio\""
  "VALUE \"Translation\", 0x409, 1200"
  # one icon group of 256 (written as 0), 48, 32 and 24 px images, 1 plane, 32 bits
  "1 14 /\\* RT_GROUP_ICON \\*/"
  "Has 4 elements"
  "\"\\\\000\\\\000\\\\000\\\\000\", 1, 32, [^\n]*Element no 1"
  "\"\\\\060\\\\060\\\\000\\\\000\", 1, 32, [^\n]*Element no 2"
  "\"\\\\040\\\\040\\\\000\\\\000\", 1, 32, [^\n]*Element no 3"
  "\"\\\\030\\\\030\\\\000\\\\000\", 1, 32, [^\n]*Element no 4"
  # the manifest as resource 1 of type RT_MANIFEST, asking for common controls 6
  "1 24 /\\* RT_MANIFEST \\*/"
  "<description>${product}</description>"
  "Microsoft.Windows.Common-Controls\"\" version=\"\"6.0.0.0\"\""
  # and per-monitor DPI awareness
  "<dpiAwareness[^>]*>PerMonitorV2")
set(missing "")
foreach(pattern IN LISTS expected)
  if(NOT listing MATCHES "${pattern}")
    string(APPEND missing "\n  ${pattern}")
  endif()
endforeach()
if(NOT listing MATCHES "VALUE \"LegalCopyright\", \"[^\"]*VELM Audio")
  string(APPEND missing "\n  a LegalCopyright naming VELM Audio")
endif()
if(missing)
  message(FATAL_ERROR "${RC} compiled, but its resources lack:${missing}")
endif()
message(STATUS "${RC}: compiled and checked")

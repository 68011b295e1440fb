# The HID library, as k7r::hidapi (to link) and k7r::hidapi_headers (its header only, for the
# emulated speaker that stands in for it).
#
# Linux: the system's hidapi (hidraw backend).
# Windows: hidapi.dll, built from Debian's own source package of the version the Linux build
# uses. The source is fetched at build time into the build tree (scripts/fetch-debian-source.sh,
# a private apt configuration) and never kept in the repository.
if(NOT WIN32)
  pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET GLOBAL hidapi-hidraw)
  add_library(k7r::hidapi ALIAS PkgConfig::HIDAPI)
  add_library(k7r_hidapi_headers INTERFACE)
  target_include_directories(k7r_hidapi_headers SYSTEM INTERFACE ${HIDAPI_INCLUDE_DIRS})
  add_library(k7r::hidapi_headers ALIAS k7r_hidapi_headers)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
k7r_debian_version(k7r_hidapi_version libhidapi-dev)
set(K7R_HIDAPI_DEBIAN_VERSION ${k7r_hidapi_version} CACHE STRING
    "Debian version of the hidapi source package for hidapi.dll (default: libhidapi-dev's)")
k7r_debian_source(hidapi ${K7R_HIDAPI_DEBIAN_VERSION} K7R_HIDAPI_SOURCE_DIR
  FILES windows/hid.c hidapi/hidapi.h LICENSE.txt LICENSE-bsd.txt LICENSE-gpl3.txt
        LICENSE-orig.txt)

add_library(k7r_hidapi_headers INTERFACE)
target_include_directories(k7r_hidapi_headers SYSTEM INTERFACE ${K7R_HIDAPI_SOURCE_DIR}/hidapi)
add_dependencies(k7r_hidapi_headers k7r_hidapi_source)
add_library(k7r::hidapi_headers ALIAS k7r_hidapi_headers)

# The library as upstream builds it for Windows: windows/hid.c alone; it finds hid.dll's and
# cfgmgr32's functions when it starts.
add_library(k7r_hidapi SHARED ${K7R_HIDAPI_SOURCE_DIR}/windows/hid.c)
set_target_properties(k7r_hidapi PROPERTIES OUTPUT_NAME hidapi PREFIX ""
                                            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_include_directories(k7r_hidapi PRIVATE ${K7R_HIDAPI_SOURCE_DIR}/windows)
target_link_libraries(k7r_hidapi PUBLIC k7r_hidapi_headers)
add_library(k7r::hidapi ALIAS k7r_hidapi)

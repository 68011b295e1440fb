# What the Windows cross build needs of the build machine: Wine to run the programs it makes
# (tests, discovery), and the header-only libraries from Debian's own packages. Host headers
# are never put on the include path whole: /usr/include holds glibc's.

# Every program the build or CTest runs goes through Wine, with a prefix of the build tree's
# own so that nothing depends on the user's home.
set(K7R_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)

# nlohmann/json is header-only: the same Debian headers as the Linux build, seen through a
# directory that holds nothing else, and found by find_package through a package file of ours.
set(k7r_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${k7r_host_headers})
file(CREATE_LINK /usr/include/nlohmann ${k7r_host_headers}/nlohmann SYMBOLIC)
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json/nlohmann_jsonConfig.cmake
"if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${k7r_host_headers})
endif()
")
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json/nlohmann_jsonConfigVersion.cmake
"set(PACKAGE_VERSION 3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
")
set(nlohmann_json_DIR ${CMAKE_BINARY_DIR}/host-packages/nlohmann_json CACHE PATH "" FORCE)

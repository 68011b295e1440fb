# Precompiled headers for the third-party headers that cost the most to parse:
# nlohmann/json.hpp, GoogleTest, GTK + WebKitGTK. Making one costs about two files' worth of
# compiling, and a file that uses it saves only the parsing (the templates it instantiates are
# compiled all the same), so it pays in large targets only. Measured in the ci preset (CPU
# seconds, the precompiled header's own making included): the GTK backend's 14 files 128 -> 87,
# the app library's 12 files 94 -> 76, the app tests' 7 files 135 -> 121; the shell's 5 files
# 76 -> 75, no gain. Hence a target gets one only from K7R_PCH_MIN_SOURCES C++ files on.
#
# k7r_precompile_heavy_headers() runs once, after every target is declared (top-level
# CMakeLists.txt), and picks each target's headers from what it links, directly or through our
# own libraries: nlohmann_json -> <nlohmann/json.hpp>, GoogleTest -> <gtest/gtest.h>,
# PkgConfig::K7R_GTK -> <gtk/gtk.h> and <webkit2/webkit2.h>. A new target needs nothing of its
# own. Only C++ files get them (the C sources of a target stay as they are).
#
# A unity build (CMAKE_UNITY_BUILD, set by the CI presets) compiles each target's files in
# batches of eight as one file, so the heavy headers are parsed and their templates compiled
# once a batch instead of once a file: the ci preset's whole build took 477 s on the 2-core
# machine file by file with these headers, 281 s as a unity build with them and 266 s without.
# A unity build therefore gets none.

option(K7R_PRECOMPILE_HEADERS "Precompile the heavy third-party headers of large targets" ON)
set(K7R_PCH_MIN_SOURCES 6 CACHE STRING
    "Fewest C++ sources a target needs to get precompiled headers")

set(k7r_pch_by_library
    "nlohmann_json::nlohmann_json=<nlohmann/json.hpp>"
    "GTest::gtest=<gtest/gtest.h>"
    "GTest::gtest_main=<gtest/gtest.h>"
    "GTest::GTest=<gtest/gtest.h>"
    "GTest::Main=<gtest/gtest.h>"
    "PkgConfig::K7R_GTK=<gtk/gtk.h>"
    "PkgConfig::K7R_GTK=<webkit2/webkit2.h>")

# Every target declared in `dir` and below, into `out`.
function(k7r_pch_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    k7r_pch_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The libraries whose headers `target` can include: those it links, and those they pass on.
function(k7r_pch_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    # Generator expressions are skipped: $<LINK_ONLY:x> (a static library's private link)
    # brings no headers to the targets that link it.
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "^\\$<" AND NOT link MATCHES "-NOTFOUND$")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(k7r_precompile_heavy_headers)
  if(NOT K7R_PRECOMPILE_HEADERS OR CMAKE_UNITY_BUILD)
    return()
  endif()
  k7r_pch_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(sources ${target} SOURCES)
    if(imported OR NOT sources)
      continue()
    endif()
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    list(LENGTH sources count)
    if(count LESS K7R_PCH_MIN_SOURCES)
      continue()
    endif()
    k7r_pch_link_closure(${target} closure)
    set(headers "")
    foreach(entry IN LISTS k7r_pch_by_library)
      string(REPLACE "=" ";" entry "${entry}")
      list(GET entry 0 library)
      list(GET entry 1 header)
      if(library IN_LIST closure AND NOT "$<$<COMPILE_LANGUAGE:CXX>:${header}>" IN_LIST headers)
        list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
      endif()
    endforeach()
    if(headers)
      target_precompile_headers(${target} PRIVATE ${headers})
      list(APPEND chosen ${target})
    endif()
  endforeach()
  list(JOIN chosen ", " chosen)
  message(STATUS "Precompiled headers for: ${chosen}")
endfunction()

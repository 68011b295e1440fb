# Test programs, each declared once, beside the subsystem it tests. Natively every GoogleTest
# case becomes a CTest test; in the Windows cross build the program becomes one CTest test,
# windows.<target>, run under Wine (GoogleTest reports each case in the output).

# k7r_test_programs_setup()
#   GoogleTest for the test programs: Debian's package natively; built from Debian's source
#   (/usr/src/googletest) with the cross compiler for Windows, where a Wine prefix is made
#   once, by the first test (CTest fixture `wine`, about 6 to 12 s): every Wine test needs it.
#   Node.js (K7R_NODE) for the tests written with its test runner.
macro(k7r_test_programs_setup)
  find_program(K7R_NODE node REQUIRED)
  if(WIN32)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_test(NAME windows.wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run.sh cmd /c exit 0)
    set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
  else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endmacro()

# k7r_wine_test(<name> COMMAND <command>... | NODE_TEST <file.mjs> [ENV VAR=VALUE...]
#               [TIMEOUT <s>] [FIXTURES <fixture>...])
#   A CTest test that runs under Wine, after the prefix is made, with no K7R_EMU_ variable of the
#   developer's shell. COMMAND goes through wine-run.sh itself, or is a .exe that CTest starts
#   through the toolchain's emulator; NODE_TEST is a file of Node's test runner, which is told
#   the prefix (K7R_WINE_PREFIX) and runs its programs through scripts/desktop/wine.mjs. ENV sets
#   variables for the test. TIMEOUT defaults to 300 s.
#   A test file is run as a script: it reports and fails as under `node --test`, without the
#   second Node process that starts (half a second of processor time on the CI machines).
function(k7r_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;NODE_TEST" "COMMAND;FIXTURES;ENV")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  k7r_emulated_speaker_cleared(environment)
  if(arg_NODE_TEST)
    set(arg_COMMAND ${K7R_NODE} ${arg_NODE_TEST})
    list(APPEND environment "K7R_WINE_PREFIX=set:${K7R_WINE_PREFIX}")
  endif()
  foreach(assignment IN LISTS arg_ENV)
    string(REGEX REPLACE "^([A-Za-z_][A-Za-z0-9_]*)=" "\\1=set:" modification "${assignment}")
    list(APPEND environment "${modification}")
  endforeach()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "wine;${arg_FIXTURES}"
                                          TIMEOUT ${arg_TIMEOUT}
                                          ENVIRONMENT_MODIFICATION "${environment}")
endfunction()

# k7r_test_program(<target> SOURCES <file>... [LINK <library>...] [INCLUDE <dir>...]
#                  [PREFIX <prefix>] [SPEAKER EMULATED|REAL] [ENV VAR=VALUE...] [NATIVE_ONLY])
#   A GoogleTest program: natively its cases are CTest tests named <prefix><case>; in the cross
#   build it is windows.<target> under Wine, unless NATIVE_ONLY. SPEAKER EMULATED runs it on the
#   emulated speaker (preloaded natively; on Windows its hidapi.dll beside the program); REAL
#   puts a Windows program beside the real hidapi.dll (which it links). ENV sets variables for
#   its tests on both.
function(k7r_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NATIVE_ONLY" "PREFIX;SPEAKER"
                        "SOURCES;LINK;INCLUDE;ENV")
  if(WIN32 AND arg_NATIVE_ONLY)
    return()
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LINK} GTest::gtest_main)
  if(arg_INCLUDE)
    target_include_directories(${target} PRIVATE ${arg_INCLUDE})
  endif()
  k7r_set_warnings(${target})
  if(arg_SPEAKER STREQUAL "EMULATED")
    add_dependencies(${target} k7r_emulated_speaker)
  endif()

  if(NOT WIN32)
    gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}" DISCOVERY_TIMEOUT 60)
    if(arg_SPEAKER STREQUAL "EMULATED")
      k7r_use_emulated_speaker(DISCOVERED ${target} ENV ${arg_ENV})
    elseif(arg_ENV)
      message(FATAL_ERROR "k7r_test_program(${target}): ENV is for SPEAKER EMULATED")
    endif()
    return()
  endif()

  # A program finds hidapi.dll in its own directory first.
  if(arg_SPEAKER STREQUAL "EMULATED")
    get_target_property(dir k7r_emulated_speaker RUNTIME_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  elseif(arg_SPEAKER STREQUAL "REAL")
    get_target_property(dir k7r_hidapi RUNTIME_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  endif()
  k7r_wine_test(windows.${target} COMMAND ${target} ENV ${arg_ENV})
endfunction()

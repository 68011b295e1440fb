# One way to pick platform code. A pair of sources shares a stem and ends in what the code
# needs: <stem>_windows.cpp for Win32, and beside it either <stem>_linux.cpp (Linux-only
# calls: hidraw, clock_nanosleep, sched_setattr) or <stem>_posix.cpp (plain POSIX). Exactly
# one of the two non-Windows halves exists for a stem.
#
#   k7r_platform_sources(<target> <stem>...)   # stems relative to the calling folder
function(k7r_platform_sources target)
  foreach(stem IN LISTS ARGN)
    if(WIN32)
      set(candidates ${stem}_windows.cpp)
    else()
      set(candidates ${stem}_linux.cpp ${stem}_posix.cpp)
    endif()
    set(found "")
    foreach(candidate IN LISTS candidates)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${candidate})
        list(APPEND found ${candidate})
      endif()
    endforeach()
    list(LENGTH found count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${stem}: expected exactly one of ${candidates} in "
                          "${CMAKE_CURRENT_SOURCE_DIR}, found ${count}")
    endif()
    target_sources(${target} PRIVATE ${found})
  endforeach()
endfunction()

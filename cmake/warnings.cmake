# k7r_set_warnings(target): the project's warning set for our own code only. Third-party
# headers come in through imported targets, which CMake includes as system headers.
function(k7r_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wformat=2)
  # GCC 12 misreads `std::string(a) + "…"` as a copy past the string's inline buffer
  # (-Warray-bounds and -Wstringop-* in char_traits::copy) where it inlines the concatenation:
  # mingw-w64's at -O2, the native one at -O1 with ThreadSanitizer.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                           -Wno-stringop-overread)
  endif()
  if(K7R_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

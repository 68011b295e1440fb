# k7r_set_warnings(target): the project's warning set for our own code only. Third-party
# headers come in through imported targets, which CMake includes as system headers.
function(k7r_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Wformat=2)
  if(K7R_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

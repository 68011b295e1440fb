# k7r_debian_source(<package> <version> <dir var> FILES <file>...)
#   A custom target k7r_<package>_source that unpacks Debian's source package <package> at
#   <version> into <build>/third-party/<package> at build time (scripts/fetch-debian-source.sh,
#   a private apt configuration), once; <dir var> is set to that directory. The FILES (relative
#   to it) are the build's inputs from it. Never kept in the repository. Another version changes
#   the command, which makes ninja run it again.
function(k7r_debian_source package version dir_var)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "FILES")
  set(dir ${CMAKE_BINARY_DIR}/third-party/${package})
  list(TRANSFORM arg_FILES PREPEND ${dir}/ OUTPUT_VARIABLE files)
  add_custom_command(
    OUTPUT ${files}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-debian-source.sh ${package} ${version} ${dir}
    COMMENT "Fetching Debian's ${package} ${version} source"
    VERBATIM)
  add_custom_target(k7r_${package}_source DEPENDS ${files})
  set(${dir_var} ${dir} PARENT_SCOPE)
endfunction()

# k7r_debian_version(<var> <binary package>): the version of an installed Debian package.
function(k7r_debian_version var package)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" ${package}
                  OUTPUT_VARIABLE version RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT version)
    message(FATAL_ERROR "The Windows build follows the Linux build's ${package}: install it "
                        "(scripts/install-deps.sh)")
  endif()
  set(${var} ${version} PARENT_SCOPE)
endfunction()

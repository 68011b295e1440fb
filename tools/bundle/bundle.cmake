# k7r_add_asset_bundle(<target> DIR <ui dir> FUNCTION <namespace::function>
#                      [GENERATED] [DEPENDS <file>...])
#
# A static library holding every file below <ui dir>, Brotli-compressed, as a table of
# k7r::app::BundleEntry returned by <namespace::function>(), declared in "<target>.hpp".
# The table is regenerated when a file it holds changes (the generator writes a depfile
# listing them) and when any of DEPENDS changes. For a directory kept in the source tree,
# files added or removed are noticed too (the directory is globbed with CONFIGURE_DEPENDS).
# GENERATED: <ui dir> is filled by a build step instead (name its output, e.g. a stamp, in
# DEPENDS); it is not globbed, since it does not exist yet when CMake runs.
function(k7r_add_asset_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "GENERATED" "DIR;FUNCTION" "DEPENDS")
  if(NOT arg_DIR OR NOT arg_FUNCTION)
    message(FATAL_ERROR "k7r_add_asset_bundle(${target}): DIR and FUNCTION are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(inputs)
  if(NOT arg_GENERATED)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${arg_DIR}/*)
  endif()

  add_custom_command(
    OUTPUT ${out}/${target}.cpp ${out}/${target}.hpp
    COMMAND k7r-bundle-gen ${arg_DIR} ${out}/${target}.cpp ${out}/${target}.hpp
            ${arg_FUNCTION} ${out}/${target}.d
    DEPENDS k7r-bundle-gen ${inputs} ${arg_DEPENDS}
    DEPFILE ${out}/${target}.d
    COMMENT "Compressing the UI assets of ${arg_DIR}"
    VERBATIM)

  add_library(${target} STATIC ${out}/${target}.cpp)
  target_include_directories(${target} PUBLIC ${out} ${PROJECT_SOURCE_DIR}/app/include)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

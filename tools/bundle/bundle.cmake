# k7r_add_asset_bundle(<target> DIR <ui dir> FUNCTION <namespace::function> [DEPENDS <file>...])
#
# A static library holding every file below <ui dir>, Brotli-compressed, as a table of
# k7r::app::BundleEntry returned by <namespace::function>(), declared in "<target>.hpp".
# The table is regenerated when a file below <ui dir> changes (the generator writes a depfile
# listing them), when a file is added or removed (the directory is globbed with
# CONFIGURE_DEPENDS), and when any of DEPENDS changes (e.g. the stamp of a step that fills
# <ui dir>).
function(k7r_add_asset_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIR;FUNCTION" "DEPENDS")
  if(NOT arg_DIR OR NOT arg_FUNCTION)
    message(FATAL_ERROR "k7r_add_asset_bundle(${target}): DIR and FUNCTION are required")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${arg_DIR}/*)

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

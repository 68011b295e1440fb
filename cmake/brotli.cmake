# Brotli, as k7r::brotlidec (the program decodes its embedded pages) and k7r::brotlienc (the
# build-time generator of the page table compresses them).
#
# Linux: the system's libraries.
# Windows: static libraries built from Debian's brotli source package (fetched at build time
# like hidapi's). Its version is the Linux build's without a stable update's suffix
# ("+deb12u1"): those sources live only on the security archive, whose pool this build cannot
# count on reaching; the decoder only ever reads the pages built into the program.
if(NOT WIN32)
  pkg_check_modules(K7R_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
  pkg_check_modules(K7R_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
  add_library(k7r::brotlidec ALIAS PkgConfig::K7R_BROTLIDEC)
  add_library(k7r::brotlienc ALIAS PkgConfig::K7R_BROTLIENC)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
k7r_debian_version(k7r_brotli_version libbrotli-dev)
string(REGEX REPLACE "\\+deb[0-9]+u[0-9]+$" "" k7r_brotli_version ${k7r_brotli_version})
set(K7R_BROTLI_DEBIAN_VERSION ${k7r_brotli_version} CACHE STRING
    "Debian version of the brotli source package for the Windows build")

set(k7r_brotli_common common/constants.c common/context.c common/dictionary.c common/platform.c
                      common/transform.c)
set(k7r_brotli_dec dec/bit_reader.c dec/decode.c dec/huffman.c dec/state.c)
set(k7r_brotli_enc
  enc/backward_references.c enc/backward_references_hq.c enc/bit_cost.c enc/block_splitter.c
  enc/brotli_bit_stream.c enc/cluster.c enc/command.c enc/compress_fragment.c
  enc/compress_fragment_two_pass.c enc/dictionary_hash.c enc/encode.c enc/encoder_dict.c
  enc/entropy_encode.c enc/fast_log.c enc/histogram.c enc/literal_cost.c enc/memory.c
  enc/metablock.c enc/static_dict.c enc/utf8_util.c)
set(k7r_brotli_files ${k7r_brotli_common} ${k7r_brotli_dec} ${k7r_brotli_enc})
list(TRANSFORM k7r_brotli_files PREPEND c/)
k7r_debian_source(brotli ${K7R_BROTLI_DEBIAN_VERSION} K7R_BROTLI_SOURCE_DIR
  FILES ${k7r_brotli_files} LICENSE)

foreach(part common dec enc)
  list(TRANSFORM k7r_brotli_${part} PREPEND ${K7R_BROTLI_SOURCE_DIR}/c/)
  add_library(k7r_brotli${part} STATIC ${k7r_brotli_${part}})
  target_include_directories(k7r_brotli${part} SYSTEM PUBLIC ${K7R_BROTLI_SOURCE_DIR}/c/include)
  add_dependencies(k7r_brotli${part} k7r_brotli_source)
  # File by file, as its makers build it: its files share the names of their static functions.
  set_target_properties(k7r_brotli${part} PROPERTIES UNITY_BUILD OFF)
endforeach()
target_link_libraries(k7r_brotlidec PUBLIC k7r_brotlicommon)
target_link_libraries(k7r_brotlienc PUBLIC k7r_brotlicommon)
add_library(k7r::brotlidec ALIAS k7r_brotlidec)
add_library(k7r::brotlienc ALIAS k7r_brotlienc)

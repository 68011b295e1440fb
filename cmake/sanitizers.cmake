# AddressSanitizer and UBSan over our code. UBSan's vptr check is left out: inline standard
# library functions instrumented in our executable interpose on those that JavaScriptCore
# (built without RTTI) calls, and the check then misreads JavaScriptCore's own objects.
if(K7R_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

# ThreadSanitizer over our code. It cannot share a process with AddressSanitizer.
if(K7R_TSAN)
  if(K7R_SANITIZE)
    message(FATAL_ERROR "K7R_TSAN and K7R_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# libFuzzer's coverage instrumentation over every library, so the fuzz targets in tests/fuzz/
# see the code under test; only the targets themselves link libFuzzer's main (clang only).
if(K7R_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "K7R_FUZZ needs clang (libFuzzer); use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

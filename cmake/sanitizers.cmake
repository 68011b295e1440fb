# AddressSanitizer and UBSan over our code. UBSan's vptr check is left out: inline standard
# library functions instrumented in our executable interpose on those that JavaScriptCore
# (built without RTTI) calls, and the check then misreads JavaScriptCore's own objects.
if(K7R_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()

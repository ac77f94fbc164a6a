# ORVAN_SANITIZE=address,undefined or thread: applied to every target of the build.
if(ORVAN_SANITIZE)
  add_compile_options(-fsanitize=${ORVAN_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${ORVAN_SANITIZE})
  if(ORVAN_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Fuzz builds instrument every target for coverage; the fuzzer targets link libFuzzer itself.
if(ORVAN_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

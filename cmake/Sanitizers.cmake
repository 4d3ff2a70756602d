# Instrumentation applied to every target defined after this file is included, so the
# engine, the jobs library, the binaries and the tests are all checked alike.

if(TESSAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSAVO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  # The libraries get coverage hooks without libFuzzer's main; fuzz/ links it per target.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TESSAVO_SANITIZE)
  add_compile_options(-fsanitize=${TESSAVO_SANITIZERS} -fno-omit-frame-pointer -g)
  if(TESSAVO_SANITIZERS MATCHES "undefined")
    # A report fails the test run instead of scrolling past in its output.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_link_options(-fsanitize=${TESSAVO_SANITIZERS})
endif()

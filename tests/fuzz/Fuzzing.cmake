# BUILD_FUZZ=ON: the libFuzzer targets of tests/fuzz, built with clang from the program's own
# libraries. Included before the libraries, so that they are instrumented for the fuzzer too.
option(BUILD_FUZZ "Build the libFuzzer targets (clang only); everything instrumented for them" OFF)
if(BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "BUILD_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  if(SANITIZE)
    message(FATAL_ERROR "BUILD_FUZZ brings its own sanitizers; leave SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

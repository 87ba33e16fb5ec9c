# ZELK_SANITIZE: "address,undefined", "thread" or empty. Applied to every target so that
# the code under test, the tests and the runtime are instrumented alike.
set(ZELK_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(ZELK_SANITIZE)
  add_compile_options(-fsanitize=${ZELK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELK_SANITIZE})
  if(ZELK_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
    # clang 14's check of indirect call types cannot emit coroutine frames ("cannot represent
    # a difference across sections").
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options(-fno-sanitize=function)
    endif()
  endif()
endif()

# ZELK_FUZZ_ENGINE=libfuzzer (clang only): every target gets libFuzzer's coverage
# instrumentation, and the fuzz entry points in tests/Fuzz link libFuzzer's main.
set(ZELK_FUZZ_ENGINE "" CACHE STRING "libfuzzer to build the fuzz entry points for libFuzzer")
if(ZELK_FUZZ_ENGINE STREQUAL "libfuzzer")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

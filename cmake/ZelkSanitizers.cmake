# ZELK_SANITIZE: "address,undefined", "thread" or empty. Applied to every target so that
# the code under test, the tests and the runtime are instrumented alike.
set(ZELK_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(ZELK_SANITIZE)
  add_compile_options(-fsanitize=${ZELK_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ZELK_SANITIZE})
  if(ZELK_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

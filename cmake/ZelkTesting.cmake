include(GoogleTest)
find_package(GTest REQUIRED)

# Folder where the service fixtures keep their private runtime files; tests that need a
# service read its address from here (see tests/Support/TestMain.cpp).
set(ZELK_TEST_SERVICES_DIR ${CMAKE_BINARY_DIR}/test-services)

# zelk_add_test(<name> SOURCES ... [LIBS ...] [GUI] [LABELS ...] [SERVICES xvfb|pulse|atspi|kwin ...]
#               [LOCKS display|clipboard|audio|wayland ...] [ENVIRONMENT VAR=value ...] [TIMEOUT seconds]
#               [SERIAL_MATCHING regex])
# One GoogleTest executable whose cases CTest discovers one by one. GUI links a main that
# creates a QApplication (offscreen unless the environment says otherwise); otherwise a
# QCoreApplication. SERVICES makes the cases require the named service fixtures and labels
# them "integration". LOCKS names the shared things the cases change (the fixture's display,
# its clipboard, its audio server, the Wayland session's keyboard, focus and clipboard), so that
# CTest never runs two cases holding the same lock at once. ENVIRONMENT adds variables to the cases' environment (QT_QPA_PLATFORM=xcb for a test
# whose own windows or clipboard must be on the fixture's display). SERIAL_MATCHING names the
# cases that time something the machine's other work would disturb: CTest runs them alone.
# A case labelled "threads" is also built and run under ThreadSanitizer.
function(zelk_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT;SERIAL_MATCHING" "SOURCES;LIBS;LABELS;SERVICES;LOCKS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE zelk_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE zelk_test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE zelk_common_cfg zelk_test_support ${T_LIBS})

  set(labels ${T_LABELS})
  set(env "ZELK_TEST_SERVICES=${ZELK_TEST_SERVICES_DIR}")
  set(more_env ${T_ENVIRONMENT})
  if(ZELK_SANITIZE MATCHES "address")
    # Freed memory is overwritten, so that Qt, GLib or another library built without the
    # sanitizer fails at once when it reads an object our code let go of, instead of reading
    # the old bytes that quarantine keeps. Programs the tests start inherit it.
    list(APPEND more_env "ASAN_OPTIONS=max_free_fill_size=65536")
  endif()
  set(fixtures "")
  if(T_SERVICES)
    list(APPEND labels integration)
    foreach(service IN LISTS T_SERVICES)
      list(APPEND fixtures service_${service})
    endforeach()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST zelk_tests_${name}
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")

  # gtest_discover_tests flattens list values of PROPERTIES (a second label or fixture would
  # become a property name), so the list-valued ones are set by a CTest script that runs
  # after the discovered cases are added.
  set(list_props "")
  if(labels)
    string(APPEND list_props " LABELS \"${labels}\"")
  endif()
  if(fixtures)
    string(APPEND list_props " FIXTURES_REQUIRED \"${fixtures}\"")
  endif()
  if(T_LOCKS)
    list(TRANSFORM T_LOCKS PREPEND zelk_)
    string(APPEND list_props " RESOURCE_LOCK \"${T_LOCKS}\"")
  endif()
  if(more_env)
    string(APPEND list_props " ENVIRONMENT \"${env};${more_env}\"")
  endif()
  if(list_props OR T_SERIAL_MATCHING)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script} "")
    if(list_props)
      file(APPEND ${script}
        "if(zelk_tests_${name})\n"
        "  set_tests_properties(\${zelk_tests_${name}} PROPERTIES${list_props})\n"
        "endif()\n")
    endif()
    if(T_SERIAL_MATCHING)
      file(APPEND ${script}
        "foreach(test IN LISTS zelk_tests_${name})\n"
        "  if(test MATCHES \"${T_SERIAL_MATCHING}\")\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES RUN_SERIAL TRUE)\n"
        "  endif()\n"
        "endforeach()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()

  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZELK_THREAD_TEST_TARGETS ${name})
  endif()
endfunction()

# A target that builds every executable with a case labelled "threads", so the
# ThreadSanitizer build compiles only what it runs.
function(zelk_finish_tests)
  get_property(targets GLOBAL PROPERTY ZELK_THREAD_TEST_TARGETS)
  add_custom_target(zelk_thread_tests)
  if(targets)
    add_dependencies(zelk_thread_tests ${targets})
  endif()
endfunction()

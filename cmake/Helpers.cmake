# velkor_test(NAME <target> LABEL unit|integration SOURCES ... LIBS ... [ENV k=v ...] [TIMEOUT s])
# Builds one GoogleTest executable and registers each of its tests with CTest under the label.
function(velkor_test)
  # LOCK names a machine-wide resource (a fixed port) that the cases take one at a time.
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "velkor_test(${T_NAME}): LABEL unit or integration is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(WIN32 AND T_NAME IN_LIST VELKOR_POSIX_ONLY_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
      "XDG_RUNTIME_DIR=${VELKOR_TEST_RUNTIME}" ${T_ENV})
  # gtest_discover_tests hands PROPERTIES through several rounds of list expansion (its own
  # arguments, the discovery script, set_tests_properties); without this escaping only the first
  # entry reached ENVIRONMENT and every ENV given to velkor_test was lost.
  string(REPLACE ";" "\\\\\\\\\\\\\\;" env "${env}")
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  # NO_PRETTY_VALUES: a parameterised case is named by its index or its given name, not by its
  # parameter's printed value, which for a struct without a printer is its raw bytes (pointers
  # among them), different in every build.
  gtest_discover_tests(${T_NAME}
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}" ${lock})
endfunction()

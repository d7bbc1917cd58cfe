find_package(GTest REQUIRED)
include(GoogleTest)

# Sanitized code costs about twice the CPU: a test's stated cores double there.
if(ZUNO_SANITIZER STREQUAL "")
  set(ZUNO_TEST_CPU_FACTOR 1)
else()
  set(ZUNO_TEST_CPU_FACTOR 2)
endif()

# How every test's own sources are compiled, besides their libraries' needs.
function(zuno_test_compilation name)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # The tests' own code is built without optimisation: it mostly waits on the
  # code under test, which keeps its tree's level. Against -O1, a tenth to a
  # fifth less to build with gcc, half with clang's address sanitizer.
  target_compile_options(${name} PRIVATE -O0)
  # Alike in what decides whether a precompiled header fits (below): Qt's
  # position-independent code, and _REENTRANT, which avahi's flags define and
  # glibc no longer reads.
  target_compile_options(${name} PRIVATE -fPIC)
  target_compile_definitions(${name} PRIVATE _REENTRANT)
endfunction()

# GoogleTest and the standard library are most of what a test's compiler reads:
# they are read once per tree, into a header precompiled here that every test
# reuses. (Qt stays out: its keyword macros would meet names such as "slots"
# in code that does not use it.)
add_library(zuno_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/TestPch.cpp)
zuno_test_compilation(zuno_test_pch)
target_precompile_headers(zuno_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <functional> <map> <memory> <mutex> <string> <thread> <vector>)

# The test executable both kinds of test share: the sources, the libraries and
# GoogleTest with its main.
function(zuno_test_executable name sources libs)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest_main tests_program)
  zuno_test_compilation(${name})
  target_precompile_headers(${name} REUSE_FROM zuno_test_pch)
endfunction()

# zuno_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [PROCESSORS n])
# A GoogleTest executable registered with CTest, one CTest test per case.
# Label "threaded" marks the tests that also run under TSan; target
# threaded_tests builds just those and, through their dependencies, the
# programs they run. PROCESSORS is the cores each of its tests keeps busy
# (programs it starts included) in a plain build, so that a parallel ctest
# never packs more work than there are cores: the tests that stream pictures
# through whole programs miss their pictures' times otherwise. Such tests also
# carry label "streaming": ./dev runs them, sanitized, on a machine with nothing
# else to do.
function(zuno_add_test)
  cmake_parse_arguments(T "" "NAME;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  zuno_test_executable(${T_NAME} "${T_SOURCES}" "${T_LIBS}")
  set(props TIMEOUT 300)
  if(T_PROCESSORS)
    list(APPEND T_LABELS streaming)
  endif()
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZUNO_THREADED_TESTS ${T_NAME})
  endif()
  if(T_PROCESSORS)
    math(EXPR cores "${T_PROCESSORS} * ${ZUNO_TEST_CPU_FACTOR}")
    list(APPEND props PROCESSORS ${cores})
  endif()
  # Tests are listed when ctest starts, not by the build: a tree built at idle
  # priority beside busy tests would risk the listing's time limit.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  # Labels after discovery, which would split a list of them into properties.
  if(T_LABELS)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${script}"
      "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# zuno_add_ui_test(NAME name SOURCES ... LIBS ...)
# A screenshot test (tests/ui/UiHarness.h) with the application's images: every
# case runs twice, on its own X server at scale 1 and, its name ending in
# "@2x", at scale 2. Label "ui".
function(zuno_add_ui_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  zuno_test_executable(${T_NAME} "${T_SOURCES}" "${T_LIBS};ui_harness;app_resources")
  foreach(scale 1 2)
    set(suffix "")
    if(scale EQUAL 2)
      set(suffix "@2x")
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST TEST_SUFFIX "${suffix}"
      PROPERTIES TIMEOUT 300 LABELS ui ENVIRONMENT ZUNO_UI_SCALE=${scale})
  endforeach()
endfunction()

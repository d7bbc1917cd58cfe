find_package(GTest REQUIRED)
include(GoogleTest)

# Sanitized code costs about twice the CPU: a test's stated cores double there.
if(ZUNO_SANITIZER STREQUAL "")
  set(ZUNO_TEST_CPU_FACTOR 1)
else()
  set(ZUNO_TEST_CPU_FACTOR 2)
endif()

# zuno_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [PROCESSORS n])
# A GoogleTest executable registered with CTest, one CTest test per case.
# Label "threaded" marks the tests that also run under TSan; target
# threaded_tests builds just those and, through their dependencies, the
# programs they run. PROCESSORS is the cores each of its tests keeps busy
# (programs it starts included) in a plain build, so that a parallel ctest
# never packs more work than there are cores: the tests that stream pictures
# through whole programs miss their pictures' times otherwise.
function(zuno_add_test)
  cmake_parse_arguments(T "" "NAME;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Line tables are enough to read a failing test's stack; full debug
  # information of gmock's templates is a third of the suite's build.
  target_compile_options(${T_NAME} PRIVATE -g1)
  set(props TIMEOUT 300)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZUNO_THREADED_TESTS ${T_NAME})
  endif()
  if(T_PROCESSORS)
    math(EXPR cores "${T_PROCESSORS} * ${ZUNO_TEST_CPU_FACTOR}")
    list(APPEND props PROCESSORS ${cores})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Helpers shared by the test folders.

set(QS_STACK_DIR ${CMAKE_BINARY_DIR}/stack CACHE PATH "Directory of the local test stack")
set(QS_MARIADB_PORT 23306 CACHE STRING "Port of the private MariaDB of the test stack")
set(QS_REDIS_PORT 26379 CACHE STRING "Port of the private Redis of the test stack")

# Environment every test that talks to the local stack receives.
set(QS_STACK_ENV
  QS_STACK_DIR=${QS_STACK_DIR}
  QS_MARIADB_PORT=${QS_MARIADB_PORT}
  QS_REDIS_PORT=${QS_REDIS_PORT}
  ODBCSYSINI=${QS_STACK_DIR}
  ODBCINI=${QS_STACK_DIR}/odbc.ini
  QS_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  QS_BIN_DIR=${CMAKE_BINARY_DIR}/bin)

# qs_add_unit_test(name SOURCES ... LIBS ...)
# A GoogleTest executable whose cases are discovered by CTest.
function(qs_add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The environment is passed through env(1) as the test's launcher: a list in
  # the ENVIRONMENT property does not survive gtest_discover_tests.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;QS_SOURCE_DIR=${CMAKE_SOURCE_DIR};QS_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# qs_add_integration_test(name SOURCES ... LIBS ...)
# A GoogleTest executable that needs the local stack (MariaDB, ODBC, Redis);
# CTest starts the stack once before the first of them.
function(qs_add_integration_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;${QS_STACK_ENV}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED qs_stack RESOURCE_LOCK qs_stack_db)
endfunction()

# qs_add_fuzz_target(name SOURCES ... LIBS ... CORPUS dir)
# The target's seed corpus always runs as a regression test through a small
# driver; with QS_FUZZ=ON (clang) the libFuzzer binary is built as well.
function(qs_add_fuzz_target name)
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_corpus ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus_driver.cpp)
  target_link_libraries(${name}_corpus PRIVATE ${T_LIBS} Threads::Threads)
  add_test(NAME ${name}_corpus COMMAND ${name}_corpus ${T_CORPUS})
  set_tests_properties(${name}_corpus PROPERTIES TIMEOUT 300)
  if(QS_FUZZ)
    add_executable(${name} ${T_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Threads::Threads)
  endif()
endfunction()

# Helpers shared by the test folders.

# The test stack keeps clear of the run command's stack (scripts/run.sh:
# build/stack on the default ports of scripts/stack.sh, 23306 and 26379), so
# that a test run and a developer's running service never share a server and
# the tests of those defaults find them free. Its ports sit below the
# ephemeral range (an outgoing connection never holds them) and apart from
# the listen ports of the service tests (21000-22999).
set(QS_STACK_DIR ${CMAKE_BINARY_DIR}/test-stack CACHE PATH "Directory of the local test stack")
set(QS_MARIADB_PORT 25306 CACHE STRING "Port of the private MariaDB of the test stack")
set(QS_REDIS_PORT 25379 CACHE STRING "Port of the private Redis of the test stack")
# Redis through Sentinel (tests/integration/sentinel): the primary, the
# replica and three sentinels on this port and the four above it.
set(QS_SENTINEL_PORT_BASE 25340 CACHE STRING "First of the five ports of the test stack's sentinel set")
# A build directory configured before kept the run command's settings in its
# cache: move them.
foreach(_qs_move "QS_STACK_DIR;${CMAKE_BINARY_DIR}/stack;${CMAKE_BINARY_DIR}/test-stack"
                 "QS_MARIADB_PORT;23306;25306" "QS_REDIS_PORT;26379;25379")
  list(GET _qs_move 0 _qs_var)
  list(GET _qs_move 1 _qs_old)
  list(GET _qs_move 2 _qs_new)
  if("${${_qs_var}}" STREQUAL "${_qs_old}")
    message(STATUS "${_qs_var} of the test stack: ${_qs_new} (${_qs_old} belongs to the run command)")
    set_property(CACHE ${_qs_var} PROPERTY VALUE "${_qs_new}")
    set(${_qs_var} "${_qs_new}")
  endif()
endforeach()

# Which part of the service tests' listen ports this build's tests take
# (ServicePortForThisTest of tests/integration/service): scripts/test.sh runs
# the tests of its three builds at the same time, each build in a slot of its
# own (0, 1, 2), as it gives each its own stack ports.
set(QS_SERVICE_PORT_SLOT 0 CACHE STRING "Slot (0 to 2) of the service tests' listen ports")

# Where the tests' directories keep their logs for the log check of the test
# command (KeptLogs.h of tests/integration/support).
set(QS_TEST_LOG_DIR ${CMAKE_BINARY_DIR}/test-logs)

# Environment every test that talks to the local stack receives.
set(QS_STACK_ENV
  QS_TEST_LOG_DIR=${QS_TEST_LOG_DIR}
  QS_SERVICE_PORT_SLOT=${QS_SERVICE_PORT_SLOT}
  QS_STACK_DIR=${QS_STACK_DIR}
  QS_MARIADB_PORT=${QS_MARIADB_PORT}
  QS_REDIS_PORT=${QS_REDIS_PORT}
  ODBCSYSINI=${QS_STACK_DIR}
  ODBCINI=${QS_STACK_DIR}/odbc.ini
  QS_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  QS_BIN_DIR=${CMAKE_BINARY_DIR}/bin)

# qs_test_code(target): the settings of the tests' own code (the GoogleTest
# executables and their support libraries).
# - In an optimized build it compiles at -O0 with line tables: the tests drive
#   the product, whose libraries and programs keep the build type's
#   optimization, while GoogleTest's assertion templates at -O2 -g take about
#   three times as long to compile. (The sanitizer builds compile everything
#   so.)
# - Every translation unit starts from one precompiled header of GoogleTest and
#   the standard library (qs_test_pch, tests/CMakeLists.txt). A precompiled
#   header serves only code compiled with its settings: the support libraries
#   are compiled for position-independent executables (-fPIE), as the
#   executables that link them, and _FILE_OFFSET_BITS (set by hiredis'
#   pkg-config flags for some targets) and GoogleTest's definitions are set
#   for all. -Winvalid-pch fails the
#   build should a target ever part from it, rather than parsing the headers
#   again in silence.
# qs_test_code(target OPTIMIZED): the build type's optimization and no shared
# header, for a suite that measures its own process (the memory a burst
# leaves behind, say): its own code's allocations and speed are part of what
# it measures.
function(qs_test_code target)
  cmake_parse_arguments(C "OPTIMIZED" "" "" ${ARGN})
  if(C_OPTIMIZED)
    target_link_libraries(${target} PRIVATE GTest::gtest)
    return()
  endif()
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O0;-g1>" -Winvalid-pch)
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
  target_link_libraries(${target} PRIVATE GTest::gtest)
  get_target_property(_type ${target} TYPE)
  if(NOT _type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  if(NOT target STREQUAL "qs_test_pch")
    target_precompile_headers(${target} REUSE_FROM qs_test_pch)
  endif()
endfunction()

# qs_add_unit_test(name SOURCES ... LIBS ... [ENV VAR=value ...] [PROPERTIES ...]
#                  [OPTIMIZED])
# A GoogleTest executable whose cases are discovered by CTest; ENV adds to
# the tests' environment, PROPERTIES are CTest properties of every case;
# OPTIMIZED as for qs_test_code.
function(qs_add_unit_test name)
  cmake_parse_arguments(T "OPTIMIZED" "" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_OPTIMIZED)
    qs_test_code(${name} OPTIMIZED)
  else()
    qs_test_code(${name})
  endif()
  # The environment is passed through env(1) as the test's launcher: a list in
  # the ENVIRONMENT property does not survive gtest_discover_tests.
  set(_env env QS_SOURCE_DIR=${CMAKE_SOURCE_DIR} QS_BIN_DIR=${CMAKE_BINARY_DIR}/bin
    QS_TEST_LOG_DIR=${QS_TEST_LOG_DIR} ${T_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_env}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# qs_add_integration_test(name SOURCES ... LIBS ...)
# A GoogleTest executable that needs the local stack (MariaDB, ODBC, Redis);
# CTest starts the stack once before the first of them.
function(qs_add_integration_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  qs_test_code(${name})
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

#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test (unit, integration against the local stack, fuzz seed corpora);
# with QS_SANITIZERS=1 it then builds and runs them again under the
# sanitizers, each build in a directory of its own with a test stack of its
# own:
#   $BUILD-asan  AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   $BUILD-tsan  ThreadSanitizer, the suites with threads of their own (the
#                engine, WebSocket, the log worker, Redis, the service as a
#                process)
# A sanitizer report ends the process that made it with a failing status (see
# cmake/SanitizerOptions.cpp), so it fails its test and the run.
#
#   QS_SANITIZERS=1      also the sanitizer builds (default 0: the plain build only)
#   QS_BUILD_DIR         the plain build's directory (build/)
#   QS_CMAKE_ARGS        more cmake arguments, for every build
#   QS_TEST_JOBS         tests run at once (4)
#   QS_SANITIZER_JOBS    compile jobs of the sanitizer builds (2)
# The sanitizer builds' test stacks take the plain build's MariaDB and Redis
# ports + 10 (ASan) and + 20 (TSan), so that no two builds' fixtures share a
# server or a data directory.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "test: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
# The sanitizer builds run when QS_SANITIZERS=1; the plain build alone is
# the default until they fit the CI time and run clean there.
SANITIZERS="${QS_SANITIZERS:-0}"
SAN_JOBS="${QS_SANITIZER_JOBS:-2}"
# The ThreadSanitizer build's suites (folders of tests/).
TSAN_SUITES="unit/engine;unit/websocket;unit/logqueue;unit/redis;integration/logqueue"
TSAN_SUITES+=";integration/redis;integration/service;integration/websocket"

# cache_value DIR NAME: a variable of a build directory's CMake cache.
cache_value() { awk -F= -v name="$2" 'index($0, name ":") == 1 { print $2; exit }' "$1/CMakeCache.txt"; }

# run_tests DIR [ctest arguments]: the tests of a build directory; its status.
run_tests() {
  local dir="$1" rc=0 stack_dir
  shift
  (cd "$dir" && ctest --output-on-failure -j "${QS_TEST_JOBS:-4}" --timeout 600 "$@") || rc=$?
  # The test stack (QS_STACK_DIR of the build's cache, not the run command's
  # stack) is stopped by the tests' clean-up fixture; make sure even after an
  # interrupted run.
  stack_dir="$(cache_value "$dir" QS_STACK_DIR)"
  QS_STACK_DIR="${stack_dir:-$dir/test-stack}" "$ROOT/scripts/stack.sh" stop || true
  return $rc
}

# stage NAME COMMAND...: runs a step and says how long it took.
stage() {
  local name="$1" start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  echo "test: $name: $((SECONDS - start)) s (status $rc)"
  return $rc
}

"$ROOT/scripts/install-deps.sh"
# shellcheck disable=SC2086 # QS_CMAKE_ARGS is a list of arguments
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQS_WERROR=ON ${QS_CMAKE_ARGS:-}
stage "plain build" cmake --build "$BUILD" -j "$(nproc)"
status=0
stage "plain tests" run_tests "$BUILD" "$@" || status=$?
[ "$SANITIZERS" = 0 ] && exit $status

mariadb_port="$(cache_value "$BUILD" QS_MARIADB_PORT)"
redis_port="$(cache_value "$BUILD" QS_REDIS_PORT)"
# sanitizer_build NAME SANITIZERS PORT_OFFSET [cmake arguments]
sanitizer_build() {
  local dir="$BUILD-$1" sanitize="$2" offset="$3"
  shift 3
  # -O0 -g1: a sanitizer build at -O1 -g takes twice as long to compile as the
  # plain -O2 one, at -O0 with line tables two thirds of it; the tests wait on
  # sockets and databases more than they compute, and the stacks keep their
  # file and line.
  # shellcheck disable=SC2086
  cmake -S "$ROOT" -B "$dir" -G Ninja -DQS_WERROR=ON ${QS_CMAKE_ARGS:-} \
    -DQS_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" \
    -DQS_STACK_DIR="$dir/test-stack" \
    -DQS_MARIADB_PORT=$((mariadb_port + offset)) -DQS_REDIS_PORT=$((redis_port + offset)) "$@" ||
    return
  cmake --build "$dir" -j "$SAN_JOBS"
}
stage "asan build" sanitizer_build asan address,undefined 10 -DQS_TEST_SUITES=
stage "asan tests" run_tests "$BUILD-asan" "$@" || status=$?
stage "tsan build" sanitizer_build tsan thread 20 -DQS_TEST_SUITES="$TSAN_SUITES"
stage "tsan tests" run_tests "$BUILD-tsan" "$@" || status=$?
exit $status

#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test (unit, integration against the local stack, fuzz seed corpora);
# then builds and runs them again under the sanitizers, each build in a
# directory of its own with a test stack of its own:
#   $BUILD-asan  AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   $BUILD-tsan  ThreadSanitizer, the suites with threads of their own (the
#                engine, WebSocket, the log worker, Redis, the service as a
#                process)
# A sanitizer report ends the process that made it with a failing status (see
# cmake/SanitizerOptions.cpp), so it fails its test and the run. After each
# build's tests every log in its directory is checked for secrets
# (qs_log_secrets): the logs its tests' services and stacks kept in
# $dir/test-logs, its test stack's, and ctest's own.
#
# Each build's tests start as soon as it is built, beside the next build's
# compile (at the lowest CPU priority: the tests mostly wait on sockets and
# databases, and whatever CPU they want they get first) and the tests of the
# other builds (each build has a stack of its own and a part of the service
# tests' listen ports of its own: QS_SERVICE_PORT_SLOT).
#
#   QS_SANITIZERS=0      the plain build only (default 1: the sanitizer builds too)
#   QS_OVERLAP=0         each build after the tests before it (default 1)
#   QS_BUILD_DIR         the plain build's directory (build/)
#   QS_CMAKE_ARGS        more cmake arguments, for every build
#   QS_TEST_JOBS         tests run at once (4)
#   QS_SANITIZER_JOBS    compile jobs of the sanitizer builds (2)
# The sanitizer builds' test stacks take the plain build's MariaDB, Redis and
# sentinel ports + 10 (ASan) and + 20 (TSan), so that no two builds' fixtures share a
# server or a data directory.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "test: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
SANITIZERS="${QS_SANITIZERS:-1}"
OVERLAP="${QS_OVERLAP:-1}"
SAN_JOBS="${QS_SANITIZER_JOBS:-2}"
# The ThreadSanitizer build's suites (folders of tests/).
TSAN_SUITES="unit/engine;unit/websocket;unit/logqueue;unit/redis;unit/service;integration/logqueue;integration/sentinel"
TSAN_SUITES+=";integration/redis;integration/service;integration/websocket"

# cache_value DIR NAME: a variable of a build directory's CMake cache.
cache_value() { awk -F= -v name="$2" 'index($0, name ":") == 1 { print $2; exit }' "$1/CMakeCache.txt"; }

# run_tests DIR [ctest arguments]: the tests of a build directory, then the
# log check over every log in it; the status.
run_tests() {
  local dir="$1" rc=0 stack_dir
  shift
  stack_dir="$(cache_value "$dir" QS_STACK_DIR)"
  stack_dir="${stack_dir:-$dir/test-stack}"
  # Only this run's logs: the kept ones of a run before go.
  rm -rf "$dir/test-logs"
  (cd "$dir" && ctest --output-on-failure -j "${QS_TEST_JOBS:-4}" --timeout 600 "$@") || rc=$?
  # The test stack (QS_STACK_DIR of the build's cache, not the run command's
  # stack) is stopped by the tests' clean-up fixture; make sure even after an
  # interrupted run.
  QS_STACK_DIR="$stack_dir" "$ROOT/scripts/stack.sh" stop || true
  local roots=("$dir")
  [[ "$stack_dir" == "$dir"/* ]] || roots+=("$stack_dir")
  "$dir/bin/qs_log_secrets" "${roots[@]}" || rc=1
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
if [ "$SANITIZERS" = 0 ]; then
  stage "plain tests" run_tests "$BUILD" "$@" || status=$?
  exit $status
fi

mariadb_port="$(cache_value "$BUILD" QS_MARIADB_PORT)"
redis_port="$(cache_value "$BUILD" QS_REDIS_PORT)"
sentinel_base="$(cache_value "$BUILD" QS_SENTINEL_PORT_BASE)"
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
    -DQS_MARIADB_PORT=$((mariadb_port + offset)) -DQS_REDIS_PORT=$((redis_port + offset)) \
    -DQS_SENTINEL_PORT_BASE=$((sentinel_base + offset)) "$@" ||
    return
  cmake --build "$dir" -j "$SAN_JOBS"
}
# The Galera cluster's suite (fixed ports of its own, a cluster started for
# it) runs in the plain build only.
ASAN=(asan address,undefined 10 -DQS_TEST_SUITES= -DQS_SKIP_SUITES=integration/galera
  -DQS_SERVICE_PORT_SLOT=1)
TSAN=(tsan thread 20 -DQS_TEST_SUITES="$TSAN_SUITES" -DQS_SERVICE_PORT_SLOT=2)

# In the background (background NAME COMMAND...): a step in a process group
# of its own, ended with the script whichever way it ends, its output in
# $BUILD-NAME.txt until finish shows it.
declare -A pids=()
trap 'for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done' EXIT
trap 'exit 130' INT TERM
background() {
  local name="$1"
  shift
  set -m
  "$@" >"$BUILD-$name.txt" 2>&1 &
  pids[$name]=$!
  set +m
  echo "test: $name: started (output follows when it ends)"
}
# finish NAME: waits for it and shows its output; its status.
finish() {
  local rc=0
  wait "${pids[$1]}" || rc=$?
  unset "pids[$1]"
  cat "$BUILD-$1.txt"
  rm -f "$BUILD-$1.txt"
  return $rc
}
# A build at the lowest CPU priority.
niced_build() {
  renice -n 19 -p "$BASHPID" >/dev/null
  stage "$1 build" sanitizer_build "$@"
}

if [ "$OVERLAP" = 1 ]; then
  # Every build has a test stack of its own, and each build's stack-bound
  # tests run one at a time; the builds' service tests take ports of their own
  # (QS_SERVICE_PORT_SLOT), and the tests of the machine's default ports hold
  # a lock file.
  background "plain-tests" stage "plain tests" run_tests "$BUILD" "$@"
  background "asan-build" niced_build "${ASAN[@]}"
  if finish asan-build; then
    background "asan-tests" stage "asan tests" run_tests "$BUILD-asan" "$@"
  else
    status=1
  fi
  background "tsan-build" niced_build "${TSAN[@]}"
  if finish tsan-build; then
    background "tsan-tests" stage "tsan tests" run_tests "$BUILD-tsan" "$@"
  else
    status=1
  fi
  for name in plain-tests asan-tests tsan-tests; do
    [ -z "${pids[$name]:-}" ] || finish "$name" || status=1
  done
else
  stage "plain tests" run_tests "$BUILD" "$@" || status=$?
  stage "asan build" sanitizer_build "${ASAN[@]}" || exit 1
  stage "asan tests" run_tests "$BUILD-asan" "$@" || status=$?
  stage "tsan build" sanitizer_build "${TSAN[@]}" || exit 1
  stage "tsan tests" run_tests "$BUILD-tsan" "$@" || status=$?
fi
echo "test: whole command: $SECONDS s (status $status)"
exit $status

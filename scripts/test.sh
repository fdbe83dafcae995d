#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test (unit, integration against the local stack, fuzz seed corpora).
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "test: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQS_WERROR=ON ${QS_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "$(nproc)"
status=0
(cd "$BUILD" && ctest --output-on-failure -j "${QS_TEST_JOBS:-4}" --timeout 600 "$@") || status=$?
# The test stack (QS_STACK_DIR of the build's cache, not the run command's
# stack) is stopped by the tests' clean-up fixture; make sure even after an
# interrupted run.
stack_dir="$(awk -F= '/^QS_STACK_DIR:/ { print $2; exit }' "$BUILD/CMakeCache.txt")"
QS_STACK_DIR="${stack_dir:-$BUILD/test-stack}" "$ROOT/scripts/stack.sh" stop || true
exit $status

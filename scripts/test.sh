#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs
# every test (unit, integration against the local stack, fuzz seed corpora).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DQS_WERROR=ON ${QS_CMAKE_ARGS:-}
cmake --build "$BUILD" -j "$(nproc)"
status=0
(cd "$BUILD" && ctest --output-on-failure -j "${QS_TEST_JOBS:-4}" --timeout 600 "$@") || status=$?
# The stack is stopped by the tests' clean-up fixture; make sure even after an
# interrupted run.
QS_STACK_DIR="$BUILD/stack" "$ROOT/scripts/stack.sh" stop || true
exit $status

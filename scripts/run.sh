#!/usr/bin/env bash
# Runs the service in the foreground on the local stack: installs what is
# missing, builds, starts the private MariaDB and Redis, writes a
# QueueServer.cfg beside a copy of the binary under run/, and starts it.
# Ctrl-C stops the service; the stack keeps running (scripts/stack.sh stop).
#
#   QS_BUILD_DIR  build directory (build/)      QS_RUN_DIR  the service's directory (run/)
#   QS_STACK_DIR  the stack ($QS_BUILD_DIR/stack) QS_LISTEN  listen address (127.0.0.1:9500)
#   QS_REDIS_SENTINEL=1  Redis through the stack's sentinel set (stack.sh sentinel)
#
# Every failure before the service starts ends the script with a line on
# stderr: the steps' own messages, else the ERR trap's failing command.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "run: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
RUN_DIR="${QS_RUN_DIR:-$ROOT/run}"
LISTEN="${QS_LISTEN:-127.0.0.1:9500}"

"$ROOT/scripts/install-deps.sh"
echo "run: building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -G Ninja
cmake --build "$BUILD" -j "$(nproc)"

if [ ! -x "$BUILD/bin/QueueServer" ]; then
  echo "run: $BUILD/bin/QueueServer was not built" >&2
  exit 1
fi

export QS_STACK_DIR="${QS_STACK_DIR:-$BUILD/stack}"
export QS_BIN_DIR="$BUILD/bin"
echo "run: starting the local stack in $QS_STACK_DIR"
"$ROOT/scripts/stack.sh" start
if [ "${QS_REDIS_SENTINEL:-0}" = 1 ]; then
  "$ROOT/scripts/stack.sh" sentinel start
fi
set -a
# shellcheck disable=SC1091
. "$QS_STACK_DIR/stack.env"
set +a

mkdir -p "$RUN_DIR"
cp "$BUILD/bin/QueueServer" "$RUN_DIR/QueueServer"
"$ROOT/scripts/make-config.sh" "$RUN_DIR/QueueServer.cfg" "$LISTEN"
echo "run: QueueServer on $LISTEN, logs in $RUN_DIR/log (Ctrl-C stops it)"
# exec: the service itself receives Ctrl-C (SIGINT) and stops cleanly; its
# exit status is the command's.
exec "$RUN_DIR/QueueServer"

#!/usr/bin/env bash
# Runs the service in the foreground on the local stack: installs what is
# missing, builds, starts the private MariaDB and Redis, writes a
# QueueServer.cfg beside a copy of the binary under run/, and starts it.
# Ctrl-C stops the service; the stack keeps running (scripts/stack.sh stop).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
RUN_DIR="${QS_RUN_DIR:-$ROOT/run}"

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja
cmake --build "$BUILD" -j "$(nproc)"

if [ ! -x "$BUILD/bin/QueueServer" ]; then
  echo "run: $BUILD/bin/QueueServer was not built" >&2
  exit 1
fi

export QS_STACK_DIR="${QS_STACK_DIR:-$BUILD/stack}"
export QS_BIN_DIR="$BUILD/bin"
"$ROOT/scripts/stack.sh" start
set -a
. "$QS_STACK_DIR/stack.env"
set +a

mkdir -p "$RUN_DIR"
cp "$BUILD/bin/QueueServer" "$RUN_DIR/QueueServer"
"$ROOT/scripts/make-config.sh" "$RUN_DIR/QueueServer.cfg" "${QS_LISTEN:-127.0.0.1:9500}"
echo "run: QueueServer on ${QS_LISTEN:-127.0.0.1:9500}, logs in $RUN_DIR/log (Ctrl-C stops it)"
# exec: the service itself receives Ctrl-C (SIGINT) and stops cleanly; its
# exit status is the command's.
exec "$RUN_DIR/QueueServer"

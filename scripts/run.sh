#!/usr/bin/env bash
# Runs the service in the foreground on the local stack: installs what is
# missing, builds, starts the private MariaDB and Redis (and on the stack's
# first run creates the demo account, scripts/stack.sh seed), writes a
# QueueServer.cfg beside a copy of the binary under run/, and starts it.
# Ctrl-C stops the service; the stack keeps running (scripts/stack.sh stop).
#
#   run.sh [section/key=value ...]   each override replaces or adds a key of
#                                    the generated configuration ("-" as the
#                                    value removes it), e.g. metrics/addr=9601
#
#   QS_BUILD_DIR  build directory (build/)      QS_RUN_DIR  the service's directory (run/)
#   QS_STACK_DIR  the stack ($QS_BUILD_DIR/stack) QS_LISTEN  listen address (127.0.0.1:9500)
#   QS_METRICS    metrics endpoint (127.0.0.1:9501; metrics/addr=- turns it off)
#   QS_REDIS_SENTINEL=1  Redis through the stack's sentinel set (stack.sh sentinel)
#
# One service per run directory: a second run while one runs there says so
# and exits 1. Every failure before the service starts ends the script with
# a line on stderr: the steps' own messages, else the ERR trap's failing
# command.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "run: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
RUN_DIR="${QS_RUN_DIR:-$ROOT/run}"
LISTEN="${QS_LISTEN:-127.0.0.1:9500}"
METRICS="${QS_METRICS:-127.0.0.1:9501}"

overrides=()
metrics_given=0
for ov in "$@"; do
  case "$ov" in
    -h|--help)
      awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"
      exit 0 ;;
    */*=*) ;;
    *) echo "run: argument '$ov' is not section/key=value (see $0 --help)" >&2; exit 2 ;;
  esac
  key="${ov%%=*}"
  if [ "${key,,}" = "metrics/addr" ]; then metrics_given=1; fi
  overrides+=("$ov")
done
if [ "$metrics_given" -eq 0 ]; then overrides=("metrics/addr=$METRICS" "${overrides[@]}"); fi

# The service inherits this descriptor (exec below) and holds the lock for
# as long as it runs: a second run finds it taken before it touches the
# running binary.
mkdir -p "$RUN_DIR"
exec 8>>"$RUN_DIR/run.lock"
if ! flock -n 8; then
  pid="$(cat "$RUN_DIR/run.pid" 2>/dev/null || true)"
  echo "run: a QueueServer already runs in $RUN_DIR${pid:+ (pid $pid)}; stop it first" \
    "(Ctrl-C in its terminal${pid:+, or kill $pid}), or give this one another QS_RUN_DIR" >&2
  exit 1
fi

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
# The stack's servers outlive this command: they must not inherit the lock.
"$ROOT/scripts/stack.sh" start 8>&-
if [ ! -e "$QS_STACK_DIR/demo.stamp" ]; then
  "$ROOT/scripts/stack.sh" seed 8>&-
fi
if [ "${QS_REDIS_SENTINEL:-0}" = 1 ]; then
  "$ROOT/scripts/stack.sh" sentinel start 8>&-
fi
set -a
# shellcheck disable=SC1091
. "$QS_STACK_DIR/stack.env"
set +a

cp "$BUILD/bin/QueueServer" "$RUN_DIR/QueueServer"
"$ROOT/scripts/make-config.sh" "$RUN_DIR/QueueServer.cfg" "$LISTEN" "${overrides[@]}"
metrics_addr="$(awk -F= 'tolower($0) ~ /^\[/ { s = tolower($0) } s == "[metrics]" && tolower($1) == "addr" { print $2; exit }' "$RUN_DIR/QueueServer.cfg")"
echo "run: QueueServer on $LISTEN${metrics_addr:+, metrics on $metrics_addr}, logs in $RUN_DIR/log (Ctrl-C stops it)"
echo $$ >"$RUN_DIR/run.pid"
# exec: the service itself receives Ctrl-C (SIGINT) and stops cleanly; its
# exit status is the command's.
exec "$RUN_DIR/QueueServer"

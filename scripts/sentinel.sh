#!/usr/bin/env bash
# Redis through Sentinel on the local stack: a Redis primary, one replica and
# three sentinels on 127.0.0.1, each on a port of its own, under
# QS_STACK_DIR/sentinel. Nothing is written under /etc; every server is
# stopped by its pid.
#
#   sentinel.sh start   start what is not running (a node that comes back
#                       follows the primary the sentinels name now); waits
#                       until the sentinels know the replica and each other
#   sentinel.sh stop    stop the five servers (by their pid files)
#   sentinel.sh env     print the settings as shell assignments
#
# Ports: QS_SENTINEL_PORT_BASE (default 26380) for the first primary, + 1 for
# the replica, + 2 to + 4 for the sentinels. The data nodes take the password
# QS_SENTINEL_REDIS_PASSWORD, the sentinels QS_SENTINEL_PASSWORD (each made
# up once per directory when not given). Also called as
# "scripts/stack.sh sentinel start|stop|env".
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "sentinel: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STACK_DIR="${QS_STACK_DIR:-$ROOT/build/stack}"
DIR="$STACK_DIR/sentinel"
BASE="${QS_SENTINEL_PORT_BASE:-26380}"
MASTER="${QS_SENTINEL_MASTER:-mymaster}"
[[ "$BASE" =~ ^[0-9]+$ ]] && [ "$BASE" -ge 1 ] && [ "$BASE" -le 65531 ] || {
  echo "sentinel: QS_SENTINEL_PORT_BASE=$BASE is not a port from 1 to 65531" >&2
  exit 1
}
DATA_PORTS=("$BASE" "$((BASE + 1))")
SENTINEL_PORTS=("$((BASE + 2))" "$((BASE + 3))" "$((BASE + 4))")

fail() {
  echo "sentinel: $*" >&2
  exit 1
}

mkdir -p "$DIR"
SECRETS="$DIR/secrets"
if [ ! -e "$SECRETS" ]; then
  (umask 077; {
    echo "REDIS_PASSWORD_GEN=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    echo "SENTINEL_PASSWORD_GEN=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  } >"$SECRETS")
fi
# shellcheck disable=SC1090
. "$SECRETS"
REDIS_PASSWORD="${QS_SENTINEL_REDIS_PASSWORD:-$REDIS_PASSWORD_GEN}"
SENTINEL_PASSWORD="${QS_SENTINEL_PASSWORD:-$SENTINEL_PASSWORD_GEN}"

command -v redis-server >/dev/null 2>&1 || fail "redis-server not found (install the Debian package redis-server)"
command -v redis-cli >/dev/null 2>&1 || fail "redis-cli not found (install the Debian package redis-tools)"

# Every client call is bounded: a stopped server still accepts TCP.
data_cli() { timeout 3 redis-cli -h 127.0.0.1 -p "$1" --no-auth-warning -a "$REDIS_PASSWORD" "${@:2}" 2>/dev/null; }
sentinel_cli() { timeout 3 redis-cli -h 127.0.0.1 -p "$1" --no-auth-warning -a "$SENTINEL_PASSWORD" "${@:2}" 2>/dev/null; }

# A pid file names one of these servers only while that process runs in the
# server's own directory (redis-server changes into its "dir").
running_pid() {
  local pidfile="$1" pid cwd want
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || return 0
  want="$(cd "$(dirname "$pidfile")" 2>/dev/null && pwd -P)" || return 0
  if [ "$cwd" = "$want" ]; then echo "$pid"; fi
}

port_listening() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" >/dev/null 2>&1
}

# The primary the first answering sentinel names, as "host port"; empty when
# none answers.
current_primary() {
  local p out
  for p in "${SENTINEL_PORTS[@]}"; do
    out="$(sentinel_cli "$p" SENTINEL get-master-addr-by-name "$MASTER" | tr '\n' ' ')" || continue
    if [[ "$out" =~ ^[0-9.]+\ [0-9]+\ $ ]]; then
      echo "${out% }"
      return 0
    fi
  done
}

start_data_node() {
  local port="$1" replicaof="$2" d="$DIR/redis-$1"
  mkdir -p "$d"
  port_listening "$port" && fail "port $port on 127.0.0.1 is already in use; set QS_SENTINEL_PORT_BASE to a free block of 5 ports"
  local args=(--bind 127.0.0.1 --port "$port" --requirepass "$REDIS_PASSWORD"
    --masterauth "$REDIS_PASSWORD" --save '' --appendonly no --dir "$d" --daemonize no
    --pidfile "$d/redis.pid" --logfile "$d/redis.log")
  if [ -n "$replicaof" ]; then args+=(--replicaof $replicaof); fi
  # A session of its own: a Ctrl-C meant for the command that started the
  # stack does not reach it.
  setsid redis-server "${args[@]}" </dev/null >/dev/null 2>&1 &
}

write_sentinel_conf() {
  local port="$1" d="$DIR/sentinel-$1"
  mkdir -p "$d"
  # The sentinel rewrites this file with what it learns (so it must be
  # writable); a fresh start begins from this text again.
  (umask 077; cat >"$d/sentinel.conf" <<CONF
port $port
bind 127.0.0.1
daemonize no
dir $d
pidfile $d/sentinel.pid
logfile $d/sentinel.log
requirepass $SENTINEL_PASSWORD
sentinel sentinel-pass $SENTINEL_PASSWORD
sentinel monitor $MASTER 127.0.0.1 ${DATA_PORTS[0]} 2
sentinel auth-pass $MASTER $REDIS_PASSWORD
sentinel down-after-milliseconds $MASTER 1000
sentinel failover-timeout $MASTER 5000
sentinel parallel-syncs $MASTER 1
CONF
  )
}

start_sentinel() {
  local port="$1" d="$DIR/sentinel-$1"
  port_listening "$port" && fail "port $port on 127.0.0.1 is already in use; set QS_SENTINEL_PORT_BASE to a free block of 5 ports"
  setsid redis-server "$d/sentinel.conf" --sentinel </dev/null >/dev/null 2>&1 &
}

# Whether every sentinel names a primary that answers as one, knows a healthy
# replica and the two other sentinels: only then can a failover be voted.
ready() {
  local primary host port p master replicas
  primary="$(current_primary)"
  [ -n "$primary" ] || return 1
  read -r host port <<<"$primary"
  data_cli "$port" ROLE | head -n 1 | grep -qx master || return 1
  for p in "${SENTINEL_PORTS[@]}"; do
    master="$(sentinel_cli "$p" SENTINEL master "$MASTER")" || return 1
    awk 'NR % 2 == 1 { k = $0; next } k == "num-other-sentinels" { n = $0 }
         k == "flags" { f = $0 } END { exit !(n == 2 && f == "master") }' <<<"$master" || return 1
    replicas="$(sentinel_cli "$p" SENTINEL replicas "$MASTER")" || return 1
    awk 'NR % 2 == 1 { k = $0; next } k == "flags" && $0 == "slave" { ok = 1 }
         END { exit !ok }' <<<"$replicas" || return 1
  done
}

# SIGTERM to every server whose pid file names it, then a bounded wait for
# all of them together (each takes about 2 s to end). Returns 1 when one did
# not stop.
stop_all() {
  local pidfile pid pids=() status=0
  for pidfile in "$@"; do
    pid="$(running_pid "$pidfile")"
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
  done
  for _ in $(seq 1 100); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      echo "sentinel: pid $pid did not stop within 10 s of SIGTERM" >&2
      status=1
    fi
  done
  [ "$status" -eq 0 ] && rm -f "$@"
  return $status
}

print_env() {
  local list="" p
  for p in "${SENTINEL_PORTS[@]}"; do list="${list:+$list,}127.0.0.1:$p"; done
  cat <<ENV
QS_SENTINEL_DIR=$DIR
QS_SENTINEL_PORT_BASE=$BASE
QS_SENTINEL_DATA_PORTS=${DATA_PORTS[0]},${DATA_PORTS[1]}
QS_SENTINEL_SENTINELS=$list
QS_SENTINEL_MASTER=$MASTER
QS_SENTINEL_REDIS_PASSWORD=$REDIS_PASSWORD
QS_SENTINEL_PASSWORD=$SENTINEL_PASSWORD
ENV
}

case "${1:-}" in
  start)
    any=0
    for p in "${DATA_PORTS[@]}"; do [ -n "$(running_pid "$DIR/redis-$p/redis.pid")" ] && any=1; done
    for p in "${SENTINEL_PORTS[@]}"; do [ -n "$(running_pid "$DIR/sentinel-$p/sentinel.pid")" ] && any=1; done
    if [ "$any" -eq 0 ]; then
      # Nothing runs: a fresh topology, the first data node as the primary.
      for p in "${SENTINEL_PORTS[@]}"; do write_sentinel_conf "$p"; done
      start_data_node "${DATA_PORTS[0]}" ""
      start_data_node "${DATA_PORTS[1]}" "127.0.0.1 ${DATA_PORTS[0]}"
      for p in "${SENTINEL_PORTS[@]}"; do start_sentinel "$p"; done
    else
      # Some run: a data node that comes back follows the primary the
      # sentinels name now; a sentinel keeps the state it wrote.
      for p in "${SENTINEL_PORTS[@]}"; do
        if [ -z "$(running_pid "$DIR/sentinel-$p/sentinel.pid")" ]; then
          [ -e "$DIR/sentinel-$p/sentinel.conf" ] || write_sentinel_conf "$p"
          start_sentinel "$p"
        fi
      done
      primary="$(current_primary)"
      for p in "${DATA_PORTS[@]}"; do
        if [ -z "$(running_pid "$DIR/redis-$p/redis.pid")" ]; then
          replicaof="$primary"
          [ -z "$replicaof" ] && replicaof="127.0.0.1 ${DATA_PORTS[0]}"
          [ "$replicaof" = "127.0.0.1 $p" ] && replicaof=""
          start_data_node "$p" "$replicaof"
        fi
      done
    fi
    (umask 077; print_env >"$DIR/sentinel.env")
    deadline=$((SECONDS + 40))
    until ready; do
      [ "$SECONDS" -lt "$deadline" ] ||
        fail "the sentinels did not agree on a primary with a replica within 40 s; see $DIR/*/*.log"
      sleep 0.2
    done
    ;;
  stop)
    files=()
    for p in "${SENTINEL_PORTS[@]}"; do files+=("$DIR/sentinel-$p/sentinel.pid"); done
    for p in "${DATA_PORTS[@]}"; do files+=("$DIR/redis-$p/redis.pid"); done
    stop_all "${files[@]}"
    ;;
  env)
    print_env
    ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac

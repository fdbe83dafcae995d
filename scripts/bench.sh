#!/usr/bin/env bash
# The engine and the service side by side with their references, in one run:
#
#   1 round trip p50, 1 connection, 88-byte message: queue-echo vs epoll-echo-ref
#   2 requests/s, 50 connections, 1 in flight: queue-echo vs epoll-echo-ref, redis PING
#   3 requests/s, 300 connections: the same three
#   4 requests/s, 50 connections, 4 in flight each: queue-echo vs epoll-echo-ref
#   5 RSS per idle connection, N connections (10 000): QueueServer, each
#     connection registered (0x00A0) and answered once (0xD100), vs
#     redis-server, each client after AUTH and PING
#   6 p99/p50 of the round trip at 1000 connections: queue-echo vs epoll-echo-ref
#   7 one stored procedure (0xA005, the lobby's tournament figures) through
#     QueueServer with 50 connections vs serial ODBC loops over the same
#     procedure (queue-cli bench-db): a liveness check and a prepare at every
#     call (the service's way before the prepared statements), and prepared
#     once
#   8 0xD100 (the consumption-flag check, one Redis transaction) through
#     QueueServer with 50 connections vs a serial hiredis loop of the same
#     transaction on the same key (queue-cli bench-redis --mode flag)
#   9 the same with 300 connections
#  10 0xA005 with 300 connections vs the prepared-once ODBC loop
#  11 a game login (0x00D1, answered by three replies), round trip p50 on one
#     connection vs the sum of its three procedures' direct calls, each
#     prepared once, one after the other (queue-cli bench-db --call
#     game-login)
#  12 the coin-change log: records/s the service's log worker writes (records
#     left in its spool, timed from the first row to the last) vs a serial
#     loop of the same log procedure through the same writer (queue-cli
#     bench-log); and the reply p50 of a coin move (0x00D8, 1 connection)
#     with the spool (default spool_fsync) vs without it (spool_dir=off)
#  13 0xA005 through QueueServer with 64 connections, each for a user of its
#     own, with network/lanes 1, 2 and 4 vs the prepared-once ODBC loop; and
#     lanes 4 vs four prepared-once loops side by side, one user each (what
#     the database gives four serial callers at once: the lanes' ceiling);
#     lanes 4 also with network/poll_threads=2
#
# Each figure is measured in ROUNDS rounds, the system and its references
# taking turns (the order reversed every other round), and the medians are
# printed with their ratio: only ratios mean something on a shared machine.
# Load: queue-cli bench (its own framing, 4 client threads, TCP_NODELAY) for
# the binary protocol, redis-benchmark (4 threads) for PING, queue-cli idle
# for the idle connections, queue-cli bench-db for the ODBC loops, queue-cli
# bench-redis for the hiredis loop.
#
#   bench.sh [--quick | --smoke] [--rounds N] [--duration SEC] [--idle N]
#            [--db-calls N] [--rows 1,2,...] [--no-build]
#
#   default  5 rounds of 3 s per figure (about 7 minutes after the build)
#   --quick  3 rounds of 1 s (about 2 to 3 minutes)
#   --smoke  1 round of 0.3 s, 200 idle connections: checks that every row
#            runs, figures without meaning
#
#   QS_BUILD_DIR   build directory (build/)
#   QS_BENCH_PORT  first of the 7 ports the command listens on (24700): the
#                  two echo servers, two redis-servers, the service, and the
#                  MariaDB and Redis of its own stack
#   QS_STACK_DIR   a stack to use instead of its own ($QS_BUILD_DIR/bench-stack);
#                  one that already runs is left running
#   QS_BENCH_DIR   its working files, the figures of every round and the
#                  table ($QS_BUILD_DIR/bench)
#   QS_BENCH_CONFIG  more settings of the service, as scripts/make-config.sh
#                  takes them ("log/level=WARN network/MAX_SEND_COUNT=200")
#   QS_BENCH_BASELINE  another QueueServer binary (an older build): rows 7-11
#                  also measure it, in the same rounds and turns, on the first
#                  port (free once rows 1-6 are done), and the table gives its
#                  figures and ratios on a line of their own ("before")
#
# Everything it starts listens on 127.0.0.1 and is stopped by its pid at the
# end, also after a failure or Ctrl-C. The exit status is 1 when a figure
# could not be measured.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "bench: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${QS_BUILD_DIR:-$ROOT/build}"
BIN="$BUILD/bin"
BASE="${QS_BENCH_PORT:-24700}"

ROUNDS=5
DURATION=3
IDLE_N=10000
DB_CALLS=3000
SETTLE=3
ROWS="1,2,3,4,5,6,7,8,9,10,11,12,13"
BUILD_FIRST=1
usage() {
  sed -n '/^#   bench.sh/,/^#   --smoke/p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) ROUNDS=3 DURATION=1 DB_CALLS=1000 ;;
    --smoke) ROUNDS=1 DURATION=0.3 IDLE_N=200 DB_CALLS=50 SETTLE=1 ;;
    --rounds) ROUNDS="${2:?}"; shift ;;
    --duration) DURATION="${2:?}"; shift ;;
    --idle) IDLE_N="${2:?}"; shift ;;
    --db-calls) DB_CALLS="${2:?}"; shift ;;
    --rows) ROWS="${2:?}"; shift ;;
    --no-build) BUILD_FIRST=0 ;;
    *) usage ;;
  esac
  shift
done
[[ "$ROUNDS" =~ ^[1-9][0-9]*$ && "$IDLE_N" =~ ^[1-9][0-9]*$ && "$DB_CALLS" =~ ^[1-9][0-9]*$ &&
  "$DURATION" =~ ^[0-9]*\.?[0-9]+$ && "$BASE" =~ ^[0-9]+$ && "$BASE" -le 65528 ]] || usage
want() { [[ ",$ROWS," == *",$1,"* ]]; }

P_ECHO=$BASE P_REF=$((BASE + 1)) P_REDIS=$((BASE + 2)) P_REDIS_IDLE=$((BASE + 3))
P_SVC=$((BASE + 4))
WORK="${QS_BENCH_DIR:-$BUILD/bench}"
FIG="$WORK/figures"
mkdir -p "$WORK"
: >"$FIG"
FAILED=0

# ---- processes: every one started here is stopped by its pid ---------------
PIDS=()
STACK_OWNED=0
stop_pid() {
  local pid="$1" i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  # The service may take its engine stop (3 s) and the log drain; then KILL.
  for i in $(seq 1 400); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
forget_pid() {
  local keep=() p
  for p in "${PIDS[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  PIDS=("${keep[@]}")
}
stop_and_forget() { stop_pid "$1"; forget_pid "$1"; }
# Runs CMD... bounded by LIMIT seconds, in the background with a wait: a
# signal to this script ends the wait at once and its trap stops the command
# (bash holds a trap while a foreground command runs, and drops a SIGINT
# that a foreground command survived). Returns the command's status.
bounded() {
  local limit="$1" pid rc=0
  shift
  timeout "$limit" "$@" &
  pid=$!
  PIDS+=("$pid")
  wait "$pid" || rc=$?
  forget_pid "$pid"
  return "$rc"
}
nap() { bounded 60 sleep "$1"; }
cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do stop_pid "${PIDS[$i]}"; done
  PIDS=()
  if [ "$STACK_OWNED" = 1 ]; then
    "$ROOT/scripts/stack.sh" stop || echo "bench: the stack did not stop cleanly" >&2
    STACK_OWNED=0
  fi
}
trap cleanup EXIT
trap 'echo "bench: interrupted" >&2; exit 130' INT TERM

fail() {
  echo "bench: $*" >&2
  exit 1
}
note() { echo "bench: $*" >&2; }

port_listening() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" >/dev/null 2>&1
}
need_free_port() {
  if port_listening "$1"; then
    fail "port $1 on 127.0.0.1 is in use; set QS_BENCH_PORT to the first of 7 free ports"
  fi
}
# Waits (bounded) until PORT accepts, while process PID runs.
wait_port() {
  local port="$1" pid="$2" what="$3" log="$4" i
  for i in $(seq 1 200); do
    port_listening "$port" && return 0
    kill -0 "$pid" 2>/dev/null || break
    nap 0.05
  done
  echo "bench: $what did not listen on $port; the end of $log:" >&2
  tail -n 5 "$log" | sed 's/^/  /' >&2
  exit 1
}

# ---- figures -----------------------------------------------------------------
record() { echo "$1 $2" >>"$FIG"; }
median() {
  awk -v k="$1" '$1 == k { print $2 }' "$FIG" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-";
      else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# One value of "key value" output lines: field after the word W.
field() { sed -n "s|.*$1 \([0-9.]*\).*|\1|p" <<<"$2" | head -n 1; }

# queue-cli bench, timed: KEY gets requests/s, p50 or p99/p50 as WHAT says.
ZERO80="$(printf '%0160d' 0)"
# The request: TYPE and hex BODY (0xD100 with a zero body by default), or
# "--" followed by queue-cli bench's own request options.
qbench() {
  local key="$1" what="$2" port="$3" conns="$4" depth="$5"
  local out rps p50 p99 req=(--type "${6:-0xD100}" --body "${7:-$ZERO80}")
  if [ "${6:-}" = -- ]; then req=("${@:7}"); fi
  if ! bounded 120 "$BIN/queue-cli" bench --target "127.0.0.1:$port" -c "$conns" -d "$depth" \
    --duration "$DURATION" --threads 4 "${req[@]}" >"$WORK/out" 2>"$WORK/qbench.err"; then
    note "$key: queue-cli bench failed: $(tail -n 2 "$WORK/qbench.err" | tr '\n' ' ')"
    FAILED=1
    return 0
  fi
  out="$(cat "$WORK/out")"
  rps="$(field 'requests/s' "$out")" p50="$(field p50 "$out")" p99="$(field p99 "$out")"
  case "$what" in
    rps) record "$key" "$rps" ;;
    p50) record "$key" "$p50" ;;
    tail) record "$key" "$(awk -v a="$p99" -v b="$p50" 'BEGIN { printf "%.3f", a / b }')"
      record "$key.p50" "$p50"
      record "$key.p99" "$p99" ;;
  esac
  note "  $key: $rps requests/s, p50 $p50 us, p99 $p99 us"
}

# redis-benchmark PING_INLINE with as many requests as about DURATION takes.
rbench() {
  local key="$1" conns="$2" n out rps
  n="$(awk -v d="$DURATION" 'BEGIN { n = int(70000 * d); print (n < 5000 ? 5000 : n) }')"
  if ! bounded 120 redis-benchmark -h 127.0.0.1 -p "$P_REDIS" -a "$REDIS_PW" \
    -t ping_inline -c "$conns" -n "$n" --threads 4 --csv >"$WORK/out" 2>"$WORK/rbench.err"; then
    note "$key: redis-benchmark failed: $(tail -n 2 "$WORK/rbench.err" | tr '\n' ' ')"
    FAILED=1
    return 0
  fi
  out="$(tail -n 1 "$WORK/out")"
  rps="$(tr -d '"' <<<"$out" | cut -d, -f2 | awk '{ printf "%.0f", $1 }')"
  record "$key" "$rps"
  note "  $key: $rps requests/s"
}

# RSS of PID in kB into RSS once it has settled: the same value SETTLE
# seconds apart (at most 6 tries; the last value otherwise, with a note).
settled_rss() {
  local pid="$1" a b i
  b="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
  for i in 1 2 3 4 5 6; do
    a="$b"
    nap "$SETTLE"
    b="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")"
    [ "$a" = "$b" ] && break
  done
  [ "$a" = "$b" ] || note "RSS of pid $pid still moving ($a, then $b kB)"
  RSS="$b"
}

# Holds IDLE_N connections greeted by queue-cli idle ARGS... to the server
# PID and records KEY: the settled RSS growth per connection in bytes.
idle_rss() {
  local key="$1" pid="$2" before after cli i try
  shift 2
  settled_rss "$pid"
  before="$RSS"
  # A client that ends before its connections are up (on a loaded machine)
  # is started once more before the figure counts as missing.
  for try in 1 2; do
    "$BIN/queue-cli" idle -c "$IDLE_N" --hold 300 --timeout 90 "$@" >"$WORK/idle.out" 2>"$WORK/idle.err" &
    cli=$!
    PIDS+=("$cli")
    for i in $(seq 1 1000); do
      grep -q '^ready' "$WORK/idle.out" 2>/dev/null && break
      kill -0 "$cli" 2>/dev/null || break
      nap 0.1
    done
    grep -q '^ready' "$WORK/idle.out" && break
    note "$key: the idle connections did not come up (try $try): $(tail -n 2 "$WORK/idle.err" | tr '\n' ' ')$(tail -n 1 "$WORK/idle.out")"
    stop_and_forget "$cli"
  done
  if ! grep -q '^ready' "$WORK/idle.out"; then
    FAILED=1
    return 0
  fi
  settled_rss "$pid"
  after="$RSS"
  stop_and_forget "$cli"
  if grep -q 'closed [0-9]* connections' "$WORK/idle.err"; then
    note "$key: the server closed idle connections: $(tail -n 1 "$WORK/idle.err")"
    FAILED=1
    return 0
  fi
  record "$key" "$(awk -v a="$after" -v b="$before" -v n="$IDLE_N" \
    'BEGIN { printf "%.0f", (a - b) * 1024 / n }')"
  note "  $key: RSS $before kB -> $after kB with $IDLE_N connections"
}

# ---- servers -----------------------------------------------------------------
# The password of the reference redis-servers, made up for this run (queue-cli
# idle reads it from the environment).
REDIS_PW="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export QS_BENCH_REDIS_PW="$REDIS_PW"
start_redis() {  # PORT NAME -> pid in STARTED
  local port="$1" name="$2"
  need_free_port "$port"
  mkdir -p "$WORK/$name"
  redis-server --bind 127.0.0.1 --port "$port" --requirepass "$REDIS_PW" --save '' \
    --appendonly no --dir "$WORK/$name" --daemonize no --maxclients $((IDLE_N + 1000)) \
    --logfile "$WORK/$name/redis.log" </dev/null >/dev/null 2>&1 &
  STARTED=$!
  PIDS+=("$STARTED")
  wait_port "$port" "$STARTED" "redis-server" "$WORK/$name/redis.log"
}
start_echo() {  # BINARY PORT -> pid in STARTED
  local exe="$1" port="$2"
  need_free_port "$port"
  "$BIN/$exe" "$port" 127.0.0.1 </dev/null >"$WORK/$exe.log" 2>&1 &
  STARTED=$!
  PIDS+=("$STARTED")
  wait_port "$port" "$STARTED" "$exe" "$WORK/$exe.log"
}
# The service on the stack, in a directory of its own; ready once it answers
# a request (its listening, log-worker and Redis stages done). Optional:
# the directory's name, the port and the binary (svc, P_SVC, the build's).
start_service() {
  local name="${1:-svc}" port="${2:-$P_SVC}" exe="${3:-$BIN/QueueServer}" i
  need_free_port "$port"
  mkdir -p "$WORK/$name"
  cp "$exe" "$WORK/$name/QueueServer"
  # QS_BENCH_CONFIG is split at blanks: one override per word.
  # shellcheck disable=SC2086
  QS_BIN_DIR="$BIN" "$ROOT/scripts/make-config.sh" "$WORK/$name/QueueServer.cfg" \
    "127.0.0.1:$port" "listen/maxconnection=$((IDLE_N + 1000))" ${QS_BENCH_CONFIG:-}
  "$WORK/$name/QueueServer" </dev/null >/dev/null 2>"$WORK/$name/stderr.log" &
  STARTED=$!
  PIDS+=("$STARTED")
  for i in $(seq 1 300); do
    kill -0 "$STARTED" 2>/dev/null || break
    if bounded 10 "$BIN/queue-cli" bench --target "127.0.0.1:$port" -c 1 -n 1 --type 0xD100 \
      --body "$ZERO80" >/dev/null 2>&1; then
      return 0
    fi
    nap 0.1
  done
  echo "bench: QueueServer did not come up; the end of $WORK/$name/log/QueueServer.log:" >&2
  tail -n 5 "$WORK/$name/log/QueueServer.log" 2>/dev/null | sed 's/^/  /' >&2
  exit 1
}

# ---- build and limits --------------------------------------------------------
if [ "$BUILD_FIRST" = 1 ]; then
  "$ROOT/scripts/install-deps.sh"
  [ -e "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja
  cmake --build "$BUILD" -j 8 --target QueueServer queue-cli queue-echo epoll-echo-ref
fi
for exe in QueueServer queue-cli queue-echo epoll-echo-ref; do
  [ -x "$BIN/$exe" ] || fail "$BIN/$exe not found (build first, or leave out --no-build)"
done
command -v redis-benchmark >/dev/null || fail "redis-benchmark not found (Debian package redis-tools)"
# Descriptors for IDLE_N connections in the client and in the server.
need_fd=$((IDLE_N + 2000))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$need_fd" ]; then
  # The hard limit rises only for root; the soft one up to the hard one.
  if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$need_fd" ]; then
    ulimit -Hn "$need_fd" 2>/dev/null || true
  fi
  ulimit -n "$need_fd" 2>/dev/null ||
    fail "$IDLE_N idle connections need $need_fd descriptors; the hard limit is $(ulimit -Hn)"
fi

note "rounds $ROUNDS of ${DURATION} s, $IDLE_N idle connections, $DB_CALLS ODBC calls per loop," \
  "ports $BASE-$((BASE + 6)); progress below, the table at the end"
START_TIME=$SECONDS

# ---- rows 1-4 and 6: the engine against the echo server and redis-server -----
if want 1 || want 2 || want 3 || want 4 || want 6; then
  start_echo queue-echo "$P_ECHO"
  start_echo epoll-echo-ref "$P_REF"
  if want 2 || want 3; then start_redis "$P_REDIS" redis-ping; fi
  for round in $(seq 1 "$ROUNDS"); do
    note "round $round/$ROUNDS: the engine"
    if [ $((round % 2)) = 1 ]; then order="sys ref redis"; else order="redis ref sys"; fi
    for who in $order; do
      case "$who" in
        sys) port=$P_ECHO ;;
        ref) port=$P_REF ;;
        redis) port="" ;;
      esac
      if [ -n "$port" ]; then
        want 1 && qbench "r1.$who" p50 "$port" 1 1
        want 2 && qbench "r2.$who" rps "$port" 50 1
        want 3 && qbench "r3.$who" rps "$port" 300 1
        want 4 && qbench "r4.$who" rps "$port" 50 4
        want 6 && qbench "r6.$who" tail "$port" 1000 1
      else
        want 2 && rbench r2.redis 50
        want 3 && rbench r3.redis 300
      fi
    done
  done
  for p in "${PIDS[@]}"; do stop_pid "$p"; done
  PIDS=()
fi

# ---- rows 5 and 7-12: the service on the stack --------------------------------
if want 5 || want 7 || want 8 || want 9 || want 10 || want 11 || want 12 || want 13; then
  if [ -z "${QS_STACK_DIR:-}" ]; then
    export QS_STACK_DIR="$BUILD/bench-stack"
    export QS_MARIADB_PORT="${QS_MARIADB_PORT:-$((BASE + 5))}"
    export QS_REDIS_PORT="${QS_REDIS_PORT:-$((BASE + 6))}"
  fi
  export QS_STACK_DIR
  alive() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }
  if ! alive "$QS_STACK_DIR/mariadb/mysqld.pid" && ! alive "$QS_STACK_DIR/redis/redis.pid"; then
    STACK_OWNED=1
  fi
  note "starting the stack in $QS_STACK_DIR"
  bounded 600 "$ROOT/scripts/stack.sh" start
  set -a
  # shellcheck disable=SC1091
  . "$QS_STACK_DIR/stack.env"
  set +a
  # One user with tournament figures for 0xA005 (a score of 0 ranks no one).
  LOBBY_USER=880001
  bounded 60 mariadb --no-defaults -uroot --socket="$QS_MARIADB_SOCKET" -e \
    "INSERT INTO qp_game_compete_db.compete_user_info
       (user_id, free_count, day_ticket_count, month_ticket_count, month_score)
     VALUES ($LOBBY_USER, 1, 2, 3, 0)
     ON DUPLICATE KEY UPDATE free_count = 1, day_ticket_count = 2, month_ticket_count = 3" ||
    fail "seeding the lobby user failed"
  # Users 880100 to 880163 for row 13: one per connection, spread over the
  # lanes (the request's user id picks its lane).
  LANE_USER=880100
  if want 13; then
    bounded 60 mariadb --no-defaults -uroot --socket="$QS_MARIADB_SOCKET" -e \
      "INSERT INTO qp_game_compete_db.compete_user_info
         (user_id, free_count, day_ticket_count, month_ticket_count, month_score)
       SELECT $LANE_USER + seq, 1, 2, 3, 0 FROM qp_game_compete_db.seq_0_to_63
       ON DUPLICATE KEY UPDATE free_count = 1, day_ticket_count = 2, month_ticket_count = 3" ||
      fail "seeding the lane users failed"
  fi
  # CompeteLobbyUserInfoReq's body: iUserID (little-endian), the routing values.
  LOBBY_BODY="$(printf '%08x' "$LOBBY_USER" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')$(printf '%032d' 0)"

  # One user who logs in at game 1, server 1 for row 11, with the token of
  # its id in 32 digits; put back before every run.
  LOGIN_USER=880002
  LOGIN_TOKEN="$(printf '%032d' "$LOGIN_USER")"
  if want 11; then
    bounded 60 mariadb --no-defaults -uroot --socket="$QS_MARIADB_SOCKET" -e "
      DELETE FROM qp_game_user_db.user_account WHERE user_id = $LOGIN_USER;
      DELETE FROM qp_game_user_db.user_login_token WHERE user_id = $LOGIN_USER;
      DELETE FROM qp_game_user_db.user_online WHERE user_id = $LOGIN_USER;
      DELETE FROM qp_game_coin_db.user_coin WHERE user_id = $LOGIN_USER;
      DELETE FROM plat_user_db.plat_account WHERE user_id = $LOGIN_USER;
      DELETE FROM web_game_kq.web_game_coin WHERE user_id = $LOGIN_USER;
      INSERT INTO qp_game_user_db.user_account
        (user_id, account, nick_name, sex, face_id, status, register_time)
        VALUES ($LOGIN_USER, 'bench$LOGIN_USER', 'Bench', 1, 1, 0, '2024-01-01 00:00:00');
      INSERT INTO qp_game_user_db.user_login_token (user_id, token)
        VALUES ($LOGIN_USER, '$LOGIN_TOKEN');
      INSERT INTO qp_game_coin_db.user_coin
        (user_id, game_coin, bank_coin, total_recharge, bank_pwd_salt, bank_pwd_hash)
        VALUES ($LOGIN_USER, 1000, 1000, 0, 'bench', 'bench');
      INSERT INTO plat_user_db.plat_account (user_id, account, mobile, channel_id)
        VALUES ($LOGIN_USER, 'bench$LOGIN_USER', '', 0);
      INSERT INTO web_game_kq.web_game_coin (user_id, coin) VALUES ($LOGIN_USER, 100);" ||
      fail "seeding the login user failed"
  fi
  LOGIN_JSON="{\"iUserID\": $LOGIN_USER, \"iGameID\": 1, \"iServerID\": 1, \"szToken\": \"$LOGIN_TOKEN\"}"
  # Serial loops sized to take about DURATION each.
  REDIS_CALLS="$(awk -v d="$DURATION" 'BEGIN { n = int(17000 * d); print (n < 500 ? 500 : n) }')"
  LOGIN_CALLS=$((DB_CALLS / 3 > 20 ? DB_CALLS / 3 : 20))

  # The service's rows of one round for SYSTEM (sys, or base: the baseline
  # binary) on PORT.
  service_rows() {
    local who="$1" port="$2"
    want 7 && qbench "r7.$who" rps "$port" 50 1 0xA005 "$LOBBY_BODY"
    want 10 && qbench "r10.$who" rps "$port" 300 1 0xA005 "$LOBBY_BODY"
    want 8 && qbench "r8.$who" rps "$port" 50 1
    want 9 && qbench "r9.$who" rps "$port" 300 1
    if want 11; then
      qbench "r11.$who" p50 "$port" 1 1 -- GameUserLoginReq --json "$LOGIN_JSON" --replies 3
    fi
    return 0
  }
  # The references of one round: the ODBC loops, the hiredis loop, the
  # login's direct calls.
  reference_rows() {
    local out
    if want 7 || want 10 || want 13; then
      if bounded 300 "$BIN/queue-cli" bench-db --config "${REF_CFG:-$WORK/svc/QueueServer.cfg}" \
        --call compete-lobby --user "$LOBBY_USER" --count "$DB_CALLS" >"$WORK/out" \
        2>"$WORK/benchdb.err"; then
        out="$(cat "$WORK/out")"
        record r7.checked "$(awk '$1 == "checked" { print $4 }' <<<"$out")"
        record r7.prepared "$(awk '$1 == "prepared" { print $4 }' <<<"$out")"
        note "  r7 odbc: $(awk '{ printf "%s %s/s  ", $1, $4 }' <<<"$out")"
      else
        note "r7: queue-cli bench-db failed: $(tail -n 2 "$WORK/benchdb.err" | tr '\n' ' ')"
        FAILED=1
      fi
    fi
    if want 8 || want 9; then
      if bounded 300 "$BIN/queue-cli" bench-redis --port "$QS_REDIS_PORT" --mode flag \
        --count "$REDIS_CALLS" >"$WORK/out" 2>"$WORK/benchredis.err"; then
        out="$(cat "$WORK/out")"
        record r8.loop "$(awk '$1 == "flag" { print $4 }' <<<"$out")"
        note "  r8 hiredis: $(awk '{ printf "%s %s/s  ", $1, $4 }' <<<"$out")"
      else
        note "r8: queue-cli bench-redis failed: $(tail -n 2 "$WORK/benchredis.err" | tr '\n' ' ')"
        FAILED=1
      fi
    fi
    if want 11; then
      if bounded 300 "$BIN/queue-cli" bench-db --config "$WORK/svc/QueueServer.cfg" \
        --call game-login --user "$LOGIN_USER" --token "$LOGIN_TOKEN" --count "$LOGIN_CALLS" \
        >"$WORK/out" 2>"$WORK/benchdb.err"; then
        out="$(cat "$WORK/out")"
        record r11.prepared "$(awk '$1 == "prepared" { print $6 }' <<<"$out")"
        note "  r11 odbc: $(awk '{ printf "%s %s us  ", $1, $6 }' <<<"$out")"
      else
        note "r11: queue-cli bench-db failed: $(tail -n 2 "$WORK/benchdb.err" | tr '\n' ' ')"
        FAILED=1
      fi
    fi
  }

  if want 7 || want 8 || want 9 || want 10 || want 11; then
    start_service
    SVC=$STARTED
    BASE_SVC=""
    if [ -n "${QS_BENCH_BASELINE:-}" ]; then
      [ -x "$QS_BENCH_BASELINE" ] || fail "QS_BENCH_BASELINE: $QS_BENCH_BASELINE is not executable"
      start_service base "$P_ECHO" "$QS_BENCH_BASELINE"
      BASE_SVC=$STARTED
    fi
    for round in $(seq 1 "$ROUNDS"); do
      note "round $round/$ROUNDS: the service's backend path"
      if [ $((round % 2)) = 1 ]; then order="sys base ref"; else order="ref base sys"; fi
      for who in $order; do
        case "$who" in
          sys) service_rows sys "$P_SVC" ;;
          base) if [ -n "$BASE_SVC" ]; then service_rows base "$P_ECHO"; fi ;;
          ref) reference_rows ;;
        esac
      done
    done
    if [ -n "$BASE_SVC" ]; then stop_and_forget "$BASE_SVC"; fi
    stop_and_forget "$SVC"
  fi

  # What the database gives four serial prepared-once loops side by side
  # (one user each), summed: the ceiling of four lanes on this machine.
  parallel_loops() {
    local i sum=0 rate failed=0 pids=()
    for i in 0 1 2 3; do
      bounded 300 "$BIN/queue-cli" bench-db --config "$WORK/lanes1/QueueServer.cfg" \
        --call compete-lobby --user "$((LANE_USER + i))" --count "$((DB_CALLS * 3))" \
        --loops prepared >"$WORK/par$i.out" 2>"$WORK/par$i.err" &
      pids+=("$!")
    done
    for i in 0 1 2 3; do
      wait "${pids[$i]}" || failed=1
      rate="$(awk '$1 == "prepared" { print $4 }' "$WORK/par$i.out")"
      [ -n "$rate" ] || failed=1
      sum=$((sum + ${rate:-0}))
    done
    if [ "$failed" = 1 ]; then
      note "r13: a parallel queue-cli bench-db failed: $(tail -n 2 "$WORK"/par*.err | tr '\n' ' ')"
      FAILED=1
      return 0
    fi
    record r13.par4 "$sum"
    note "  r13 odbc: 4 prepared-once loops side by side $sum calls/s"
  }

  if want 13; then
    # One service for each lane count, all up for every round.
    # 4p2: four lanes with two poll threads instead of one per processor.
    declare -A LANE_PORT=([1]=$P_SVC [2]=$P_REF [4]=$P_REDIS [4p2]=$P_REDIS_IDLE)
    LANE_SVCS=()
    for n in 1 2 4 4p2; do
      case $n in
        4p2) extra="network/lanes=4 network/poll_threads=2" ;;
        *) extra="network/lanes=$n" ;;
      esac
      QS_BENCH_CONFIG="${QS_BENCH_CONFIG:-} $extra" start_service "lanes$n" "${LANE_PORT[$n]}"
      LANE_SVCS+=("$STARTED")
    done
    for round in $(seq 1 "$ROUNDS"); do
      note "round $round/$ROUNDS: lanes"
      if [ $((round % 2)) = 1 ]; then order="1 2 4 4p2 ref par"; else order="par ref 4p2 4 2 1"; fi
      for who in $order; do
        if [ "$who" = ref ]; then
          # Only the ODBC loop, on the settings of the first of them.
          ROWS=7 REF_CFG="$WORK/lanes1/QueueServer.cfg" reference_rows
        elif [ "$who" = par ]; then
          parallel_loops
        else
          qbench "r13.l$who" rps "${LANE_PORT[$who]}" 64 1 -- --type 0xA005 \
            --body "$LOBBY_BODY" --users "$LANE_USER:64"
        fi
      done
    done
    for p in "${LANE_SVCS[@]}"; do stop_and_forget "$p"; done
  fi

  if want 12; then
    # A bank user for the withdrawals, and the users of the log rows.
    BANK_USER=880012 SPOOL_USER=880013 LOOP_USER=880014 BANK_PWD=bench-bank-pwd
    sqlq() { bounded 60 mariadb --no-defaults -uroot -N -B --socket="$QS_MARIADB_SOCKET" -e "$1"; }
    sqlq "INSERT INTO qp_game_coin_db.user_coin (user_id, game_coin, bank_coin, total_recharge,
            bank_pwd_salt, bank_pwd_hash)
          VALUES ($BANK_USER, 0, 1000000000000, 0, 's', SHA2(CONCAT('s', '$BANK_PWD'), 256))
          ON DUPLICATE KEY UPDATE bank_coin = 1000000000000" || fail "seeding the bank user failed"
    le32() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
    # UserGetBankCoinReq's body: user, site, game, server, llGetNum 1, the
    # password in 33 bytes, 3 bytes of padding, the rest zero.
    PWD_HEX="$(printf '%s' "$BANK_PWD" | od -An -tx1 | tr -d ' \n')"
    WITHDRAW_BODY="$(le32 "$BANK_USER")$(printf '%024d' 0)0100000000000000$PWD_HEX"
    WITHDRAW_BODY="$WITHDRAW_BODY$(printf "%0$((304 - ${#WITHDRAW_BODY}))d" 0)"
    LOG_N=$((DB_CALLS * 4))
    rows() {
      sqlq "SELECT COUNT(*) FROM qp_coin_interface_db.bankcoin_operation_log WHERE user_id = $1"
    }
    rate_of() {
      sqlq "SELECT ROUND((COUNT(*) - 1) / TIMESTAMPDIFF(MICROSECOND, MIN(created_at),
              MAX(created_at)) * 1000000) FROM qp_coin_interface_db.bankcoin_operation_log
            WHERE user_id = $1"
    }
    for round in $(seq 1 "$ROUNDS"); do
      note "round $round/$ROUNDS: the coin-change log"
      if [ $((round % 2)) = 1 ]; then order="spool nospool loop"; else order="loop nospool spool"; fi
      for who in $order; do
        case "$who" in
          spool | nospool)
            rm -rf "$WORK/svc/spool"
            if [ "$who" = spool ]; then extra=""; else extra="qp_coin_interface_db/spool_dir=off"; fi
            QS_BENCH_CONFIG="${QS_BENCH_CONFIG:-} $extra" start_service
            SVC=$STARTED
            qbench "r12.lat.$who" p50 "$P_SVC" 1 1 0x00D8 "$WITHDRAW_BODY"
            stop_and_forget "$SVC" ;;
          loop)
            # The service's rate: records left in its spool, written at start.
            sqlq "DELETE FROM qp_coin_interface_db.bankcoin_operation_log
                  WHERE user_id IN ($SPOOL_USER, $LOOP_USER)" || true
            rm -rf "$WORK/svc/spool"
            bounded 120 "$BIN/queue-cli" bench-log --spool "$WORK/svc/spool" --count "$LOG_N" \
              --user "$SPOOL_USER" >/dev/null || { FAILED=1; continue; }
            start_service
            SVC=$STARTED
            n=0
            for _ in $(seq 1 600); do
              n="$(rows "$SPOOL_USER")"
              [ "$n" -ge "$LOG_N" ] && break
              nap 0.2
            done
            stop_and_forget "$SVC"
            # The rows' own times, first to last: no polling in the figure.
            rate="$(rate_of "$SPOOL_USER")"
            if [ "$n" -ge "$LOG_N" ] && [ -n "$rate" ]; then
              record r12.sys "$rate"
              note "  r12 worker: $rate records/s"
            else
              note "r12: the spooled records were not written"
              FAILED=1
            fi
            if out="$(bounded 300 "$BIN/queue-cli" bench-log --config "$WORK/svc/QueueServer.cfg" \
              --count "$LOG_N" --user "$LOOP_USER" 2>"$WORK/benchlog.err" | grep '^serial')"; then
              record r12.loop "$(rate_of "$LOOP_USER")"
              note "  r12 loop: $out, by the rows' times $(rate_of "$LOOP_USER") records/s"
            else
              note "r12: queue-cli bench-log failed: $(tail -n 2 "$WORK/benchlog.err" | tr '\n' ' ')"
              FAILED=1
            fi ;;
        esac
      done
    done
  fi

  if want 5; then
    for round in $(seq 1 "$ROUNDS"); do
      note "round $round/$ROUNDS: idle connections (fresh servers)"
      if [ $((round % 2)) = 1 ]; then order="sys redis"; else order="redis sys"; fi
      for who in $order; do
        if [ "$who" = sys ]; then
          start_service
          SVC=$STARTED
          idle_rss r5.sys "$SVC" --target "127.0.0.1:$P_SVC" --register 1 --type 0xD100 \
            --body "$ZERO80"
          stop_and_forget "$SVC"
        else
          start_redis "$P_REDIS_IDLE" redis-idle
          RED=$STARTED
          idle_rss r5.redis "$RED" --target "127.0.0.1:$P_REDIS_IDLE" \
            --redis --password-env QS_BENCH_REDIS_PW
          stop_and_forget "$RED"
        fi
      done
    done
  fi
fi

# ---- the table ------------------------------------------------------------------
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-";
    else printf "%.2f", a / b }'
}
row() {  # ROW FIGURE SYSTEM REFERENCE-NAME REFERENCE TARGET
  local r
  r="$(ratio "$3" "$5")"
  [ "$3" = "-" ] || [ "$5" = "-" ] && FAILED=1
  printf '%-3s %-44s %12s  %-26s %12s  %6s  %s\n' "$1" "$2" "$3" "$4" "$5" "$r" "$6"
}
# The baseline binary's figure of a row (QS_BENCH_BASELINE), beside the
# same reference: ROW KEY REFERENCE-NAME REFERENCE.
before() {
  [ -n "${QS_BENCH_BASELINE:-}" ] || return 0
  printf '%-3s %-44s %12s  %-26s %12s  %6s\n' '' '  before (QS_BENCH_BASELINE)' \
    "$(median "$2.base")" "$3" "$4" "$(ratio "$(median "$2.base")" "$4")"
}
{
  echo
  printf '%-3s %-44s %12s  %-26s %12s  %6s  %s\n' row figure 'this system' reference '' ratio target
  want 1 && row 1 'round trip p50 us, 1 conn, 88 B (queue-echo)' "$(median r1.sys)" \
    'epoll-echo-ref' "$(median r1.ref)" '<= 1.2'
  if want 2; then
    row 2 'requests/s, 50 conns (queue-echo)' "$(median r2.sys)" 'epoll-echo-ref' \
      "$(median r2.ref)" '>= 1.0'
    row 2 '' "$(median r2.sys)" 'redis-server PING' "$(median r2.redis)" '>= 1.5'
  fi
  if want 3; then
    row 3 'requests/s, 300 conns (queue-echo)' "$(median r3.sys)" 'epoll-echo-ref' \
      "$(median r3.ref)" '>= 1.0'
    row 3 '' "$(median r3.sys)" 'redis-server PING' "$(median r3.redis)" ''
  fi
  want 4 && row 4 'requests/s, 50 conns, 4 in flight (queue-echo)' "$(median r4.sys)" \
    'epoll-echo-ref' "$(median r4.ref)" '>= 1.0'
  want 5 && row 5 "RSS bytes per idle conn, $IDLE_N (QueueServer)" "$(median r5.sys)" \
    'redis-server, AUTH+PING' "$(median r5.redis)" '<= 1.0'
  if want 6; then
    row 6 'p99/p50, 1000 conns (queue-echo)' "$(median r6.sys)" 'epoll-echo-ref' \
      "$(median r6.ref)" 'system <= 2'
    printf '%-3s %-44s %12s  %-26s %12s\n' '' '  p50 us / p99 us' \
      "$(median r6.sys.p50)/$(median r6.sys.p99)" '' "$(median r6.ref.p50)/$(median r6.ref.p99)"
  fi
  if want 7; then
    row 7 '0xA005 requests/s, 50 conns (QueueServer)' "$(median r7.sys)" \
      'ODBC, check+prepare each' "$(median r7.checked)" ''
    row 7 '' "$(median r7.sys)" 'ODBC, prepared once' "$(median r7.prepared)" '>= 0.95'
    before 7 r7 'ODBC, prepared once' "$(median r7.prepared)"
  fi
  if want 8; then
    row 8 '0xD100 requests/s, 50 conns (QueueServer)' "$(median r8.sys)" \
      'hiredis loop, same MULTI' "$(median r8.loop)" '>= 0.95'
    before 8 r8 'hiredis loop, same MULTI' "$(median r8.loop)"
  fi
  if want 9; then
    row 9 '0xD100 requests/s, 300 conns (QueueServer)' "$(median r9.sys)" \
      'hiredis loop, same MULTI' "$(median r8.loop)" '>= 0.95'
    before 9 r9 'hiredis loop, same MULTI' "$(median r8.loop)"
  fi
  if want 10; then
    row 10 '0xA005 requests/s, 300 conns (QueueServer)' "$(median r10.sys)" \
      'ODBC, prepared once' "$(median r7.prepared)" '>= 0.95'
    before 10 r10 'ODBC, prepared once' "$(median r7.prepared)"
  fi
  if want 11; then
    row 11 'game login p50 us, 1 conn, 3 replies' "$(median r11.sys)" \
      'its 3 calls, prepared once' "$(median r11.prepared)" '<= 1.2'
    before 11 r11 'its 3 calls, prepared once' "$(median r11.prepared)"
  fi
  if want 13; then
    for n in 1 2 4; do
      case $n in 4) target='>= 3' ;; *) target='' ;; esac
      row 13 "0xA005 requests/s, 64 conns, 64 users, lanes $n" "$(median "r13.l$n")" \
        'ODBC, prepared once' "$(median r7.prepared)" "$target"
    done
    row 13 '' "$(median r13.l4)" '4 such loops side by side' "$(median r13.par4)" ''
    row 13 '  the same, network/poll_threads=2' "$(median r13.l4p2)" 'ODBC, prepared once' \
      "$(median r7.prepared)" '>= 3'
    row 13 '' "$(median r13.l4p2)" '4 such loops side by side' "$(median r13.par4)" ''
  fi
  if want 12; then
    row 12 'coin records/s written (QueueServer)' "$(median r12.sys)" 'serial writer loop' \
      "$(median r12.loop)" '>= 0.95'
    row 12 '0x00D8 p50 us, 1 conn, spool (default)' "$(median r12.lat.spool)" 'spool_dir=off' \
      "$(median r12.lat.nospool)" '+5 us at most'
  fi
  echo
  echo "medians of $ROUNDS rounds of $DURATION s; clients: queue-cli bench (4 threads) for rows" \
    "1-4, 6-11; redis-benchmark --threads 4 for PING; queue-cli idle for row 5; queue-cli" \
    "bench-db for the ODBC loops; queue-cli bench-redis for the hiredis loop;" \
    "$(( SECONDS - START_TIME )) s"
} | tee "$WORK/table.txt"
[ "$FAILED" = 0 ] || { note "some figures are missing (see the lines above)"; exit 1; }

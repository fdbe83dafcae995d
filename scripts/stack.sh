#!/usr/bin/env bash
# The local stack: a private MariaDB with the reference databases of db/,
# ODBC data sources for the MariaDB ODBC driver, and a private Redis with a
# password. Everything lives under QS_STACK_DIR; nothing is written under /etc
# and no system service is touched.
#
#   stack.sh start   start what is not running (idempotent, fast when up)
#   stack.sh stop    stop the stack's own servers (by their pid files)
#   stack.sh env     print the stack's settings as shell assignments
#   stack.sh reload  load db/*.sql again into the running MariaDB
#   stack.sh seed    (re)create the demo account of db/demo/demo-account.sql
#                    in the running MariaDB (user 1001, known credentials)
#   stack.sh sentinel start|stop|env
#                    Redis through Sentinel: a primary, a replica and three
#                    sentinels (scripts/sentinel.sh)
#   stack.sh galera start|stop|env   a three-node Galera cluster (scripts/galera.sh)
#
# Every failure ends the script with a line on stderr that says what failed:
# the specific messages below, else the ERR trap's failing command and line.
set -Eeuo pipefail
# Only the main shell reports: a failure inside a command substitution is
# reported once, by the command that used it.
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "stack: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = sentinel ]; then
  shift
  exec "$ROOT/scripts/sentinel.sh" "$@"
fi
if [ "${1:-}" = galera ]; then
  shift
  exec "$ROOT/scripts/galera.sh" "$@"
fi
STACK_DIR="${QS_STACK_DIR:-$ROOT/build/stack}"
# Ports: from the environment, else the ones this stack was started with
# last time (none on a fresh stack), else the defaults of the run command.
saved_port() {
  [ -r "$STACK_DIR/stack.env" ] || return 0
  awk -F= -v k="$1" '$1 == k { print substr($0, length(k) + 2); exit }' "$STACK_DIR/stack.env"
}
MARIADB_PORT="${QS_MARIADB_PORT:-$(saved_port QS_MARIADB_PORT)}"
MARIADB_PORT="${MARIADB_PORT:-23306}"
REDIS_PORT="${QS_REDIS_PORT:-$(saved_port QS_REDIS_PORT)}"
REDIS_PORT="${REDIS_PORT:-26379}"
DB_USER="${QS_DB_USER:-queueserver}"
DATA_DIR="$STACK_DIR/mariadb"
REDIS_DIR="$STACK_DIR/redis"
TMP_DIR="$STACK_DIR/tmp"
SOCK="$DATA_DIR/mysqld.sock"
DRIVER="${QS_ODBC_DRIVER:-/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so}"

mkdir -p "$STACK_DIR"

# Passwords of the stack's servers: taken from the environment, else made up
# once per stack directory and kept in a file only its owner can read.
SECRETS="$STACK_DIR/secrets"
if [ ! -e "$SECRETS" ]; then
  (umask 077; {
    echo "DB_PASSWORD_GEN=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
    echo "REDIS_PASSWORD_GEN=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  } >"$SECRETS")
fi
# shellcheck disable=SC1090
. "$SECRETS"
DB_PASSWORD="${QS_DB_PASSWORD:-$DB_PASSWORD_GEN}"
REDIS_PASSWORD="${QS_REDIS_PASSWORD:-$REDIS_PASSWORD_GEN}"

fail() {
  echo "stack: $*" >&2
  exit 1
}

# The tools the start needs, each with the Debian package that brings it.
need_tools() {
  local pair
  for pair in mariadb:mariadb-client mariadb-admin:mariadb-client \
    mariadb-install-db:mariadb-server redis-server:redis-server redis-cli:redis-tools; do
    command -v "${pair%%:*}" >/dev/null 2>&1 ||
      fail "${pair%%:*} not found (install the Debian package ${pair#*:})"
  done
  [ -r "$DRIVER" ] || fail "ODBC driver $DRIVER not found (install the Debian package odbc-mariadb)"
}

check_port() {
  local var="$1" port="$2"
  [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
    fail "$var=$port is not a port number (1 to 65535)"
}

# mariadbd is installed in /usr/sbin, which is not on a normal user's PATH on
# Debian; look there too.
mariadbd_bin() {
  command -v mariadbd 2>/dev/null && return 0
  local d
  for d in /usr/sbin /sbin /usr/local/sbin; do
    if [ -x "$d/mariadbd" ]; then echo "$d/mariadbd"; return 0; fi
  done
  return 1
}

# A pid file names this stack's server only while that process runs in the
# server's own directory (mariadbd and redis-server change into it): a pid
# left behind by a crash or a reboot may belong to an unrelated process now.
owned_pid() {
  local pid="$1" dir="$2" cwd want
  cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || return 1
  want="$(cd "$dir" 2>/dev/null && pwd -P)" || return 1
  [ "$cwd" = "$want" ]
}

# The pid in a pid file when it names this stack's running server; empty
# otherwise.
running_pid() {
  local pidfile="$1" pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && owned_pid "$pid" "$(dirname "$pidfile")"; then
    echo "$pid"
  fi
}

# Whether something accepts TCP connections on 127.0.0.1:PORT (bounded: a
# loopback connect answers at once, the time-out only guards odd set-ups).
port_listening() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" >/dev/null 2>&1
}

# "NAME (pid N)" of the program listening on PORT, when ss can tell (it sees
# other users' processes only as root); "another program" otherwise.
port_holder() {
  local who=""
  if command -v ss >/dev/null 2>&1; then
    who="$(ss -Hltnp "sport = :$1" 2>/dev/null |
      sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/;T;p;q' || true)"
  fi
  echo "${who:-another program}"
}

port_taken() {
  local name="$1" var="$2" port="$3"
  fail "port $port for $name on 127.0.0.1 is already in use by $(port_holder "$port");" \
    "set $var to a free port, or stop that program"
}

log_size() { stat -c %s "$1" 2>/dev/null || echo 0; }

# A server this script started did not come up: say why, from what it logged
# since byte OFFSET of its log, and end it when it still runs.
start_failed() {
  local name="$1" pid="$2" log="$3" offset="$4" var="$5" port="$6" what="exited" text
  if kill -0 "$pid" 2>/dev/null; then
    what="did not answer within its start time"
    kill -TERM "$pid" 2>/dev/null || true
  fi
  text="$(tail -c +"$((offset + 1))" "$log" 2>/dev/null || true)"
  if grep -qiE 'address already in use|bind on tcp/ip port' <<<"$text"; then
    port_taken "$name" "$var" "$port"
  fi
  echo "stack: $name $what; the end of $log:" >&2
  tail -n 5 <<<"$text" | sed 's/^/  /' >&2
  exit 1
}

as_root_opt() { if [ "$(id -u)" -eq 0 ]; then echo "--user=root"; fi; }
# Every client call is bounded: a server that accepts but never answers (a
# stopped process, another program on the port) must not hold the script.
sql() { timeout 300 mariadb --no-defaults -uroot --socket="$SOCK" "$@"; }

mariadb_up() {
  timeout 10 mariadb-admin --no-defaults -uroot --socket="$SOCK" --connect-timeout=5 ping >/dev/null 2>&1
}
redis_up() {
  timeout 5 redis-cli -h 127.0.0.1 -p "$REDIS_PORT" --no-auth-warning -a "$REDIS_PASSWORD" ping 2>/dev/null |
    grep -q PONG
}

load_sql() {
  for f in "$ROOT"/db/*.sql; do
    [ -e "$f" ] || continue
    sql < "$f" || fail "loading $f failed"
  done
  touch "$STACK_DIR/sql.stamp"
}

sql_changed() {
  [ -e "$STACK_DIR/sql.stamp" ] || return 0
  [ -n "$(find "$ROOT/db" -name '*.sql' -newer "$STACK_DIR/sql.stamp" 2>/dev/null)" ]
}

# The stack's MariaDB is up: it must listen on the port the settings name
# (a stack started on other ports keeps them until it is stopped).
use_running_mariadb() {
  local actual
  actual="$(sql -N -B -e 'SELECT @@port')" || fail "the stack's MariaDB does not answer queries"
  [ "$actual" = "$MARIADB_PORT" ] ||
    fail "this stack's MariaDB already runs on port $actual, not $MARIADB_PORT;" \
      "stop it first (QS_STACK_DIR=$STACK_DIR $0 stop)"
  if sql_changed; then load_sql; fi
}

start_mariadb() {
  if mariadb_up; then
    use_running_mariadb
    return 0
  fi
  # A server of this stack that is still starting or shutting down holds the
  # data directory: wait until it is up (then use it) or gone.
  local old_pid
  old_pid="$(running_pid "$DATA_DIR/mysqld.pid")"
  if [ -n "$old_pid" ]; then
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
      kill -0 "$old_pid" 2>/dev/null || break
      if mariadb_up; then
        use_running_mariadb
        return 0
      fi
      sleep 0.1
    done
    kill -0 "$old_pid" 2>/dev/null &&
      fail "this stack's MariaDB (pid $old_pid) neither answers nor stops; see $DATA_DIR/error.log"
  fi
  port_listening "$MARIADB_PORT" && port_taken MariaDB QS_MARIADB_PORT "$MARIADB_PORT"
  # A temporary directory of its own: a starting mariadbd deletes the "#sql"
  # files it finds in its tmpdir, which in a shared /tmp are the temporary
  # tables of another stack's mariadb-install-db running at the same time.
  mkdir -p "$TMP_DIR"
  if [ ! -d "$DATA_DIR/mysql" ]; then
    mkdir -p "$DATA_DIR"
    mariadb-install-db --no-defaults $(as_root_opt) --datadir="$DATA_DIR" --tmpdir="$TMP_DIR" \
      --auth-root-authentication-method=normal --skip-test-db >"$STACK_DIR/mariadb-install.log" 2>&1 || {
      echo "stack: mariadb-install-db failed; its errors in $STACK_DIR/mariadb-install.log:" >&2
      { grep -m 3 -E 'ERROR' "$STACK_DIR/mariadb-install.log" || tail -n 5 "$STACK_DIR/mariadb-install.log"; } |
        sed 's/^/  /' >&2
      exit 1
    }
    rm -f "$STACK_DIR/sql.stamp"
  fi
  local mariadbd pid offset deadline
  mariadbd="$(mariadbd_bin)" || fail "mariadbd not found (install the Debian package mariadb-server)"
  offset="$(log_size "$DATA_DIR/error.log")"
  # A session of its own: a Ctrl-C meant for the command that started the
  # stack (the run command in a terminal) does not reach the stack's servers.
  setsid "$mariadbd" --no-defaults $(as_root_opt) --datadir="$DATA_DIR" --tmpdir="$TMP_DIR" \
    --bind-address=127.0.0.1 \
    --port="$MARIADB_PORT" --socket="$SOCK" --pid-file="$DATA_DIR/mysqld.pid" \
    --log-error="$DATA_DIR/error.log" --skip-name-resolve --innodb-buffer-pool-size=64M \
    --max-connections=500 </dev/null >/dev/null 2>&1 &
  pid=$!
  deadline=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$deadline" ]; do
    mariadb_up && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  mariadb_up || start_failed MariaDB "$pid" "$DATA_DIR/error.log" "$offset" QS_MARIADB_PORT "$MARIADB_PORT"
  sql -e "CREATE USER IF NOT EXISTS '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
          CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
          GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'127.0.0.1';
          GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';
          FLUSH PRIVILEGES;" || fail "creating the database user $DB_USER failed"
  if sql_changed; then load_sql; fi
}

write_odbc() {
  cat >"$STACK_DIR/odbcinst.ini" <<INI
[MariaDB]
Description = MariaDB Connector/ODBC
Driver = $DRIVER
INI
  # One data source per configuration section of the service. CONN_TIMEOUT
  # bounds a connect to a server that accepts TCP but does not answer
  # (without it the driver waits for ever); READ_TIMEOUT and WRITE_TIMEOUT
  # bound a call whose server or network stops answering (the session's
  # max_statement_time only bounds work the server does), a few seconds
  # above the section's query_timeout (10 for the game database, 20 for the
  # others). The service passes its own values in the connection string; these
  # serve other clients of the data sources (isql, the tools).
  : >"$STACK_DIR/odbc.ini.tmp"
  for entry in qs_game:qp_game_user_db:15 qs_webgame:web_game_kq:25 qs_log:qp_coin_interface_db:25; do
    name="${entry%%:*}"
    rest="${entry#*:}"
    cat >>"$STACK_DIR/odbc.ini.tmp" <<INI
[$name]
Driver = MariaDB
SERVER = 127.0.0.1
PORT = $MARIADB_PORT
DATABASE = ${rest%%:*}
CHARSET = utf8mb4
CONN_TIMEOUT = 3
READ_TIMEOUT = ${rest#*:}
WRITE_TIMEOUT = ${rest#*:}

INI
  done
  mv "$STACK_DIR/odbc.ini.tmp" "$STACK_DIR/odbc.ini"
}

start_redis() {
  # This stack's Redis, when it runs, answers on its port with the stack's
  # password (else it was started with other settings), at once or when it
  # has finished starting. Only then is it asked: a foreign program on the
  # port might accept and never answer.
  local old_pid pid offset deadline
  old_pid="$(running_pid "$REDIS_DIR/redis.pid")"
  if [ -n "$old_pid" ]; then
    deadline=$((SECONDS + 5))
    while [ "$SECONDS" -lt "$deadline" ]; do
      redis_up && return 0
      kill -0 "$old_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$old_pid" 2>/dev/null &&
      fail "this stack's Redis (pid $old_pid) runs but does not answer on port $REDIS_PORT with" \
        "the stack's password; stop it first (QS_STACK_DIR=$STACK_DIR $0 stop)"
  fi
  port_listening "$REDIS_PORT" && port_taken Redis QS_REDIS_PORT "$REDIS_PORT"
  mkdir -p "$REDIS_DIR"
  offset="$(log_size "$REDIS_DIR/redis.log")"
  # Its own session, as for MariaDB. Redis writes its pid file itself once it
  # listens.
  setsid redis-server --bind 127.0.0.1 --port "$REDIS_PORT" --requirepass "$REDIS_PASSWORD" \
    --save '' --appendonly no --dir "$REDIS_DIR" --daemonize no \
    --pidfile "$REDIS_DIR/redis.pid" --logfile "$REDIS_DIR/redis.log" </dev/null >/dev/null 2>&1 &
  pid=$!
  deadline=$((SECONDS + 10))
  while [ "$SECONDS" -lt "$deadline" ]; do
    redis_up && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  start_failed Redis "$pid" "$REDIS_DIR/redis.log" "$offset" QS_REDIS_PORT "$REDIS_PORT"
}

# Stops the server its pid file names, when it is this stack's, and waits
# (bounded) until the process is gone. Returns 1 when it did not stop.
stop_pidfile() {
  local name="$1" pidfile="$2" pid
  [ -e "$pidfile" ] || return 0
  pid="$(running_pid "$pidfile")"
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    # The socket goes first; the process lingers about a second after it,
    # still holding the data directory, so wait for the process itself.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "stack: $name (pid $pid) did not stop within 30 s of SIGTERM" >&2
      return 1
    fi
  fi
  rm -f "$pidfile"
}

print_env() {
  cat <<ENV
QS_STACK_DIR=$STACK_DIR
QS_MARIADB_PORT=$MARIADB_PORT
QS_MARIADB_SOCKET=$SOCK
QS_REDIS_PORT=$REDIS_PORT
QS_DB_USER=$DB_USER
QS_DB_PASSWORD=$DB_PASSWORD
QS_REDIS_PASSWORD=$REDIS_PASSWORD
ODBCSYSINI=$STACK_DIR
ODBCINI=$STACK_DIR/odbc.ini
ENV
}

case "${1:-}" in
  start)
    check_port QS_MARIADB_PORT "$MARIADB_PORT"
    check_port QS_REDIS_PORT "$REDIS_PORT"
    need_tools
    write_odbc
    start_mariadb
    start_redis
    (umask 077; print_env >"$STACK_DIR/stack.env")
    ;;
  stop)
    status=0
    stop_pidfile Redis "$REDIS_DIR/redis.pid" || status=1
    stop_pidfile MariaDB "$DATA_DIR/mysqld.pid" || status=1
    exit $status
    ;;
  env)
    print_env
    ;;
  reload)
    mariadb_up || fail "this stack's MariaDB is not running (start it: $0 start)"
    load_sql
    ;;
  seed)
    mariadb_up || fail "this stack's MariaDB is not running (start it: $0 start)"
    sql <"$ROOT/db/demo/demo-account.sql" || fail "loading db/demo/demo-account.sql failed"
    touch "$STACK_DIR/demo.stamp"
    echo "stack: demo account ready: user 1001, token 00000000000000000000000000001001," \
      "bank password demo1234"
    ;;
  *)
    echo "usage: $0 start|stop|env|reload|seed|sentinel|galera" >&2
    exit 2
    ;;
esac

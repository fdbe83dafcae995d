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
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STACK_DIR="${QS_STACK_DIR:-$ROOT/build/stack}"
# Ports: from the environment, else the ones this stack was started with
# last time, else the defaults.
saved_port() { sed -n "s/^$1=//p" "$STACK_DIR/stack.env" 2>/dev/null | head -n 1; }
MARIADB_PORT="${QS_MARIADB_PORT:-$(saved_port QS_MARIADB_PORT)}"
MARIADB_PORT="${MARIADB_PORT:-23306}"
REDIS_PORT="${QS_REDIS_PORT:-$(saved_port QS_REDIS_PORT)}"
REDIS_PORT="${REDIS_PORT:-26379}"
DB_USER="${QS_DB_USER:-queueserver}"
DATA_DIR="$STACK_DIR/mariadb"
REDIS_DIR="$STACK_DIR/redis"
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

as_root_opt() { if [ "$(id -u)" -eq 0 ]; then echo "--user=root"; fi; }
sql() { mariadb --no-defaults -uroot --socket="$SOCK" "$@"; }

mariadb_up() { mariadb-admin --no-defaults -uroot --socket="$SOCK" ping >/dev/null 2>&1; }
redis_up() { redis-cli -h 127.0.0.1 -p "$REDIS_PORT" --no-auth-warning -a "$REDIS_PASSWORD" ping 2>/dev/null | grep -q PONG; }

load_sql() {
  for f in "$ROOT"/db/*.sql; do
    [ -e "$f" ] || continue
    sql < "$f" || { echo "stack: loading $f failed" >&2; return 1; }
  done
  touch "$STACK_DIR/sql.stamp"
}

sql_changed() {
  [ -e "$STACK_DIR/sql.stamp" ] || return 0
  [ -n "$(find "$ROOT/db" -name '*.sql' -newer "$STACK_DIR/sql.stamp" 2>/dev/null)" ]
}

start_mariadb() {
  if mariadb_up; then
    if sql_changed; then load_sql; fi
    return 0
  fi
  # A server of this stack that is still starting or shutting down holds the
  # data directory: wait until it is up (then use it) or gone.
  local old_pid
  old_pid="$(cat "$DATA_DIR/mysqld.pid" 2>/dev/null || true)"
  if [ -n "$old_pid" ] && owned_pid "$old_pid" "$DATA_DIR"; then
    for _ in $(seq 1 300); do
      kill -0 "$old_pid" 2>/dev/null || break
      if mariadb_up; then
        if sql_changed; then load_sql; fi
        return 0
      fi
      sleep 0.1
    done
  fi
  if [ ! -d "$DATA_DIR/mysql" ]; then
    mkdir -p "$DATA_DIR"
    mariadb-install-db --no-defaults $(as_root_opt) --datadir="$DATA_DIR" \
      --auth-root-authentication-method=normal --skip-test-db >"$STACK_DIR/mariadb-install.log" 2>&1
    rm -f "$STACK_DIR/sql.stamp"
  fi
  local mariadbd
  mariadbd="$(mariadbd_bin)" || { echo "stack: mariadbd not found (install mariadb-server)" >&2; exit 1; }
  "$mariadbd" --no-defaults $(as_root_opt) --datadir="$DATA_DIR" --bind-address=127.0.0.1 \
    --port="$MARIADB_PORT" --socket="$SOCK" --pid-file="$DATA_DIR/mysqld.pid" \
    --log-error="$DATA_DIR/error.log" --skip-name-resolve --innodb-buffer-pool-size=64M \
    --max-connections=500 </dev/null >/dev/null 2>&1 &
  for _ in $(seq 1 300); do
    mariadb_up && break
    sleep 0.1
  done
  mariadb_up || { echo "stack: MariaDB did not start, see $DATA_DIR/error.log" >&2; exit 1; }
  sql -e "CREATE USER IF NOT EXISTS '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
          CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
          GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'127.0.0.1';
          GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';
          FLUSH PRIVILEGES;"
  if sql_changed; then load_sql; fi
}

write_odbc() {
  cat >"$STACK_DIR/odbcinst.ini" <<INI
[MariaDB]
Description = MariaDB Connector/ODBC
Driver = $DRIVER
INI
  # One data source per configuration section of the service. READ_TIMEOUT
  # and WRITE_TIMEOUT bound a call whose server or network stops answering
  # (the session's max_statement_time only bounds work the server does);
  # they stay well above every query_timeout.
  : >"$STACK_DIR/odbc.ini.tmp"
  for pair in qs_game:qp_game_user_db qs_webgame:web_game_kq qs_log:qp_coin_interface_db; do
    cat >>"$STACK_DIR/odbc.ini.tmp" <<INI
[${pair%%:*}]
Driver = MariaDB
SERVER = 127.0.0.1
PORT = $MARIADB_PORT
DATABASE = ${pair#*:}
CHARSET = utf8mb4
READ_TIMEOUT = 120
WRITE_TIMEOUT = 120

INI
  done
  mv "$STACK_DIR/odbc.ini.tmp" "$STACK_DIR/odbc.ini"
}

start_redis() {
  redis_up && return 0
  mkdir -p "$REDIS_DIR"
  redis-server --bind 127.0.0.1 --port "$REDIS_PORT" --requirepass "$REDIS_PASSWORD" \
    --save '' --appendonly no --dir "$REDIS_DIR" --daemonize no \
    --pidfile "$REDIS_DIR/redis.pid" --logfile "$REDIS_DIR/redis.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$REDIS_DIR/redis.pid"
  for _ in $(seq 1 100); do
    redis_up && return 0
    sleep 0.05
  done
  echo "stack: Redis did not start, see $REDIS_DIR/redis.log" >&2
  exit 1
}

stop_pidfile() {
  local pidfile="$1"
  [ -e "$pidfile" ] || return 0
  local pid
  pid="$(cat "$pidfile" 2>/dev/null || true)"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && owned_pid "$pid" "$(dirname "$pidfile")"; then
    kill -TERM "$pid" 2>/dev/null || true
    # The socket goes first; the process lingers about a second after it,
    # still holding the data directory, so wait for the process itself.
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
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
    write_odbc
    start_mariadb
    start_redis
    (umask 077; print_env >"$STACK_DIR/stack.env")
    ;;
  stop)
    stop_pidfile "$REDIS_DIR/redis.pid"
    stop_pidfile "$DATA_DIR/mysqld.pid"
    ;;
  env)
    print_env
    ;;
  reload)
    load_sql
    ;;
  *)
    echo "usage: $0 start|stop|env|reload" >&2
    exit 2
    ;;
esac

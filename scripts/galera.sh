#!/usr/bin/env bash
# A local three-node MariaDB Galera cluster on 127.0.0.1, for trying and
# testing the service's database failover (a "dsn" list of one data source
# per node). Everything lives under QS_GALERA_DIR; nothing is written under
# /etc and no system service is touched. Called as "stack.sh galera ..." or
# directly.
#
#   galera.sh start   start the nodes that are not running (the first start
#                     creates the cluster, loads db/*.sql once and creates
#                     the service's user); idempotent
#   galera.sh stop    stop the nodes (by their pid files), the first one last
#   galera.sh env     print the cluster's settings as shell assignments
#
# Ports: QS_GALERA_PORT_BASE (default 26510) + 0..2 for the nodes' SQL ports,
# + 10..12 for group communication, + 20..22 for incremental and + 30..32 for
# full state transfer (rsync).
#
# Data sources in $QS_GALERA_DIR/odbc.ini, one per node and database:
# qs_game_gN, qs_webgame_gN and qs_log_gN for N = 1, 2, 3.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "galera: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
GALERA_DIR="${QS_GALERA_DIR:-$ROOT/build/galera}"
PORT_BASE="${QS_GALERA_PORT_BASE:-26510}"
DB_USER="${QS_DB_USER:-queueserver}"
DRIVER="${QS_ODBC_DRIVER:-/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so}"
PROVIDER="${QS_GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}"
NODES=(1 2 3)
# As root the nodes run as nobody: the full state transfer's rsync daemon,
# started by root, would drop to nobody and could not write a root's data
# directory.
RUN_AS=""
if [ "$(id -u)" -eq 0 ]; then RUN_AS=nobody; fi
user_opt() { if [ -n "$RUN_AS" ]; then echo "--user=$RUN_AS"; fi; }

fail() {
  echo "galera: $*" >&2
  exit 1
}

[[ "$PORT_BASE" =~ ^[0-9]+$ ]] && [ "$PORT_BASE" -ge 1 ] && [ "$PORT_BASE" -le 65500 ] ||
  fail "QS_GALERA_PORT_BASE=$PORT_BASE is not a port number (1 to 65500)"

mkdir -p "$GALERA_DIR"
SECRETS="$GALERA_DIR/secrets"
if [ ! -e "$SECRETS" ]; then
  (umask 077; echo "DB_PASSWORD_GEN=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')" >"$SECRETS")
fi
# shellcheck disable=SC1090
. "$SECRETS"
DB_PASSWORD="${QS_DB_PASSWORD:-$DB_PASSWORD_GEN}"

sql_port() { echo $((PORT_BASE + $1 - 1)); }
gcomm_port() { echo $((PORT_BASE + 10 + $1 - 1)); }
ist_port() { echo $((PORT_BASE + 20 + $1 - 1)); }
sst_port() { echo $((PORT_BASE + 30 + $1 - 1)); }
node_dir() { echo "$GALERA_DIR/node$1"; }
sock() { echo "$(node_dir "$1")/mysqld.sock"; }

# Every client call is bounded: a stopped node must not hold the script.
sql() {
  local n="$1"
  shift
  timeout 300 mariadb --no-defaults -uroot --socket="$(sock "$n")" "$@"
}

status_of() {
  timeout 5 mariadb --no-defaults -uroot --socket="$(sock "$1")" --connect-timeout=2 -N -B \
    -e "SHOW STATUS LIKE '$2'" 2>/dev/null | awk '{ print $2 }'
}

# Synced and ready for queries.
node_ready() {
  [ "$(status_of "$1" wsrep_ready)" = "ON" ] &&
    [ "$(status_of "$1" wsrep_local_state_comment)" = "Synced" ]
}

mariadbd_bin() {
  command -v mariadbd 2>/dev/null && return 0
  local d
  for d in /usr/sbin /sbin /usr/local/sbin; do
    if [ -x "$d/mariadbd" ]; then echo "$d/mariadbd"; return 0; fi
  done
  return 1
}

# The pid of node N while that process runs in the node's directory (a pid
# left by a crash may belong to an unrelated process now); empty otherwise.
node_pid() {
  local dir pid cwd want
  dir="$(node_dir "$1")"
  pid="$(cat "$dir/mysqld.pid" 2>/dev/null || true)"
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  cwd="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || return 0
  want="$(cd "$dir/data" 2>/dev/null && pwd -P)" || return 0
  if [ "$cwd" = "$want" ]; then echo "$pid"; fi
}

port_listening() {
  timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" >/dev/null 2>&1
}

# The node's option file: the state-transfer script reads it too.
write_cnf() {
  local n="$1" dir peers="" m
  dir="$(node_dir "$n")"
  for m in "${NODES[@]}"; do
    [ "$m" = "$n" ] && continue
    peers="${peers:+$peers,}127.0.0.1:$(gcomm_port "$m")"
  done
  # Short failure detection (half a second between keep-alives, a silent
  # node suspected after 1.5 s, evicted after 3 s): the two nodes left go on
  # within a few seconds of a node's death.
  cat >"$dir/node.cnf" <<CNF
[mysqld]
datadir=$dir/data
tmpdir=$dir/tmp
socket=$(sock "$n")
pid-file=$dir/mysqld.pid
log-error=$dir/error.log
bind-address=127.0.0.1
port=$(sql_port "$n")
skip-name-resolve
innodb-buffer-pool-size=64M
max-connections=300
binlog_format=ROW
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=$PROVIDER
wsrep_cluster_name=qs_galera
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:$(gcomm_port "$n")
wsrep_node_incoming_address=127.0.0.1:$(sql_port "$n")
wsrep_cluster_address=gcomm://$peers
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:$(gcomm_port "$n");ist.recv_addr=127.0.0.1:$(ist_port "$n");gcache.size=32M;evs.keepalive_period=PT0.5S;evs.inactive_check_period=PT0.5S;evs.suspect_timeout=PT1.5S;evs.inactive_timeout=PT3S;evs.install_timeout=PT3S"
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:$(sst_port "$n")
CNF
}

# Starts node N (bBootstrap: a new cluster of its own) and waits until it is
# synced.
start_node() {
  local n="$1" bootstrap="$2" dir pid deadline mariadbd
  dir="$(node_dir "$n")"
  if [ -n "$(node_pid "$n")" ] && node_ready "$n"; then return 0; fi
  for p in "$(sql_port "$n")" "$(gcomm_port "$n")" "$(ist_port "$n")" "$(sst_port "$n")"; do
    port_listening "$p" && [ -z "$(node_pid "$n")" ] &&
      fail "port $p for node $n on 127.0.0.1 is already in use; set QS_GALERA_PORT_BASE to free ports"
  done
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    mkdir -p "$dir/data"
    if [ -n "$RUN_AS" ]; then chown -R "$RUN_AS" "$dir"; fi
    mariadb-install-db --no-defaults $(user_opt) \
      --datadir="$dir/data" --tmpdir="$dir/tmp" --auth-root-authentication-method=normal \
      --skip-test-db >"$dir/install.log" 2>&1 || fail "mariadb-install-db for node $n failed; see $dir/install.log"
  fi
  write_cnf "$n"
  local extra=()
  if [ "$bootstrap" = 1 ]; then
    extra=(--wsrep-new-cluster --wsrep-cluster-address=gcomm://)
    # The node that was stopped last may bootstrap; this one is told so
    # (the others take their state from it).
    [ -e "$dir/data/grastate.dat" ] && sed -i 's/^safe_to_bootstrap:.*/safe_to_bootstrap: 1/' "$dir/data/grastate.dat"
  fi
  mariadbd="$(mariadbd_bin)" || fail "mariadbd not found (install the Debian package mariadb-server)"
  if [ -z "$(node_pid "$n")" ]; then
    # A session of its own, away from the caller's terminal signals; the
    # server works in its data directory, which tells its pid apart (node_pid).
    if [ -n "$RUN_AS" ]; then chown -R "$RUN_AS" "$dir"; fi
    # No descriptor of the caller but /dev/null goes with it: a caller that
    # waits for the end of this script's output (a test runner's pipe) must
    # not wait for the node as well.
    (
      cd "$dir" || exit 1
      for fd in /proc/$BASHPID/fd/*; do
        fd="${fd##*/}"
        if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
      done
      exec setsid "$mariadbd" --defaults-file="$dir/node.cnf" $(user_opt) "${extra[@]}" \
        </dev/null >/dev/null 2>&1
    ) &
  fi
  deadline=$((SECONDS + 90))
  while [ "$SECONDS" -lt "$deadline" ]; do
    node_ready "$n" && return 0
    sleep 0.2
  done
  echo "galera: node $n did not become ready within 90 s; the end of $dir/error.log:" >&2
  tail -n 8 "$dir/error.log" 2>/dev/null | sed 's/^/  /' >&2
  exit 1
}

stop_node() {
  local n="$1" pid
  pid="$(node_pid "$n")"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "galera: node $n (pid $pid) did not stop within 30 s of SIGTERM" >&2
  return 1
}

write_odbc() {
  cat >"$GALERA_DIR/odbcinst.ini" <<INI
[MariaDB]
Description = MariaDB Connector/ODBC
Driver = $DRIVER
INI
  : >"$GALERA_DIR/odbc.ini.tmp"
  local n entry
  for n in "${NODES[@]}"; do
    for entry in qs_game:qp_game_user_db qs_webgame:web_game_kq qs_log:qp_coin_interface_db; do
      cat >>"$GALERA_DIR/odbc.ini.tmp" <<INI
[${entry%%:*}_g$n]
Driver = MariaDB
SERVER = 127.0.0.1
PORT = $(sql_port "$n")
DATABASE = ${entry#*:}
CHARSET = utf8mb4
CONN_TIMEOUT = 3
READ_TIMEOUT = 15
WRITE_TIMEOUT = 15

INI
    done
  done
  mv "$GALERA_DIR/odbc.ini.tmp" "$GALERA_DIR/odbc.ini"
}

print_env() {
  local n
  cat <<ENV
QS_GALERA_DIR=$GALERA_DIR
QS_GALERA_PORT_BASE=$PORT_BASE
QS_DB_USER=$DB_USER
QS_DB_PASSWORD=$DB_PASSWORD
ODBCSYSINI=$GALERA_DIR
ODBCINI=$GALERA_DIR/odbc.ini
ENV
  for n in "${NODES[@]}"; do
    echo "QS_GALERA_NODE${n}_PORT=$(sql_port "$n")"
    echo "QS_GALERA_NODE${n}_SOCKET=$(sock "$n")"
  done
}

case "${1:-}" in
  start)
    command -v rsync >/dev/null 2>&1 || fail "rsync not found (install the Debian package rsync)"
    [ -r "$PROVIDER" ] || fail "$PROVIDER not found (install the Debian package galera-4)"
    [ -r "$DRIVER" ] || fail "ODBC driver $DRIVER not found (install the Debian package odbc-mariadb)"
    write_odbc
    # A node that runs is the cluster: the others join it. None running: the
    # first node bootstraps (a new cluster, or the one stopped last).
    first_up=""
    for n in "${NODES[@]}"; do
      if [ -n "$(node_pid "$n")" ] && node_ready "$n"; then first_up="$n"; break; fi
    done
    if [ -z "$first_up" ]; then
      start_node 1 1
      first_up=1
    fi
    # The service's user, with the password of this start (a caller may
    # bring its own, QS_DB_PASSWORD).
    sql "$first_up" -e "CREATE USER IF NOT EXISTS '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
      CREATE USER IF NOT EXISTS '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
      ALTER USER '$DB_USER'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
      ALTER USER '$DB_USER'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
      GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'127.0.0.1';
      GRANT ALL PRIVILEGES ON *.* TO '$DB_USER'@'localhost';" ||
      fail "creating the database user $DB_USER failed"
    if [ ! -e "$GALERA_DIR/sql.stamp" ]; then
      # Galera replicates a sequence only without a per-node cache: its
      # values then follow the cluster's auto-increment steps (increasing,
      # with gaps).
      for f in "$ROOT"/db/*.sql; do
        sed -E 's/^(CREATE SEQUENCE [^;]*);/\1 INCREMENT BY 0;/' "$f" | sql "$first_up" ||
          fail "loading $f failed"
      done
      touch "$GALERA_DIR/sql.stamp"
    fi
    for n in "${NODES[@]}"; do
      [ "$n" = "$first_up" ] || start_node "$n" 0
    done
    (umask 077; print_env >"$GALERA_DIR/galera.env")
    ;;
  stop)
    status=0
    for n in 3 2 1; do stop_node "$n" || status=1; done
    exit $status
    ;;
  env)
    print_env
    ;;
  *)
    echo "usage: $0 start|stop|env" >&2
    exit 2
    ;;
esac

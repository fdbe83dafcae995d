#!/usr/bin/env bash
# Writes a complete QueueServer.cfg for the local stack.
#
#   make-config.sh OUT_FILE LISTEN_ADDR [section/key=value ...]
#
# The settings come from $QS_STACK_DIR/stack.env (written by stack.sh start;
# QS_STACK_DIR defaults to build/stack). The AES key is made up once per stack
# (12 lower-case letters and digits, kept in the stack's secrets file); the
# database passwords are stored encrypted with
# "$QS_BIN_DIR/queue-cli encrypt-password --key KEY" (QS_BIN_DIR defaults to
# build/bin). Each override replaces or adds a key ("-" as the value removes
# it), e.g. qp_game_user_db/query_timeout=1 or web_game_db/pwd=-.
# With QS_REDIS_SENTINEL=1 the Redis section points at the stack's sentinel
# set instead (scripts/stack.sh sentinel start; its sentinel.env): the
# sentinels, their master and both passwords, encrypted; an override of the
# same key wins.
#
# Every failure ends the script with a line on stderr: the specific messages
# below, else the ERR trap's failing command and line.
set -Eeuo pipefail
trap 'rc=$?; if [ "$BASH_SUBSHELL" -eq 0 ]; then
  echo "make-config: failed (status $rc) at line $LINENO: $BASH_COMMAND" >&2; fi' ERR

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STACK_DIR="${QS_STACK_DIR:-$ROOT/build/stack}"
BIN_DIR="${QS_BIN_DIR:-$ROOT/build/bin}"

if [ $# -lt 2 ]; then
  echo "usage: $0 OUT_FILE LISTEN_ADDR [section/key=value ...]" >&2
  exit 2
fi
OUT="$1"
LISTEN="$2"
shift 2
for ov in "$@"; do
  case "$ov" in
    */*=*) ;;
    *) echo "make-config: override '$ov' is not section/key=value" >&2; exit 2 ;;
  esac
done

if [ ! -r "$STACK_DIR/stack.env" ]; then
  echo "make-config: $STACK_DIR/stack.env not found (run scripts/stack.sh start)" >&2
  exit 1
fi
# shellcheck disable=SC1091
. "$STACK_DIR/stack.env"
for var in QS_DB_USER QS_DB_PASSWORD QS_REDIS_PORT QS_REDIS_PASSWORD; do
  [ -n "${!var:-}" ] || { echo "make-config: $STACK_DIR/stack.env has no $var" >&2; exit 1; }
done
CLI="$BIN_DIR/queue-cli"
if [ ! -x "$CLI" ]; then
  echo "make-config: $CLI not found (build first)" >&2
  exit 1
fi

# The stack's AES key: made up once, under a lock, beside the other secrets.
SECRETS="$STACK_DIR/secrets"
exec 9>>"$STACK_DIR/secrets.lock"
flock -w 30 9 || { echo "make-config: $STACK_DIR/secrets.lock stayed locked for 30 s" >&2; exit 1; }
if ! grep -q '^AES_KEY_GEN=' "$SECRETS" 2>/dev/null; then
  key="$(LC_ALL=C tr -dc 'a-z0-9' </dev/urandom | head -c 12 || true)"
  [ ${#key} -eq 12 ] || { echo "make-config: could not make an AES key" >&2; exit 1; }
  (umask 077; echo "AES_KEY_GEN=$key" >>"$SECRETS")
fi
AES_KEY="$(awk -F= '$1 == "AES_KEY_GEN" { print $2; exit }' "$SECRETS")"
flock -u 9

# The password goes to the tool on standard input, never on a command line.
encrypt() {
  local enc
  enc="$(printf '%s\n' "$1" | "$CLI" encrypt-password --key "$AES_KEY")" ||
    { echo "make-config: $CLI encrypt-password failed" >&2; exit 1; }
  [ -n "$enc" ] || { echo "make-config: $CLI encrypt-password gave nothing" >&2; exit 1; }
  echo "$enc"
}
DB_PWD_ENC="$(encrypt "$QS_DB_PASSWORD")" || exit 1
REDIS_PWD_ENC="$(encrypt "$QS_REDIS_PASSWORD")" || exit 1

if [ "${QS_REDIS_SENTINEL:-0}" = 1 ]; then
  SENTINEL_ENV="$STACK_DIR/sentinel/sentinel.env"
  [ -r "$SENTINEL_ENV" ] ||
    { echo "make-config: $SENTINEL_ENV not found (run scripts/stack.sh sentinel start)" >&2; exit 1; }
  # shellcheck disable=SC1090
  . "$SENTINEL_ENV"
  sentinel_overrides=(Redis/redis_server=- "Redis/sentinels=$QS_SENTINEL_SENTINELS"
    "Redis/master_name=$QS_SENTINEL_MASTER"
    "Redis/sentinel_passwordEnc=$(encrypt "$QS_SENTINEL_PASSWORD")"
    "Redis/szPasswdEnc=$(encrypt "$QS_SENTINEL_REDIS_PASSWORD")")
  for ov in "${sentinel_overrides[@]}"; do
    given=0
    for user in "$@"; do [ "${user%%=*}" = "${ov%%=*}" ] && given=1; done
    [ "$given" = 1 ] || set -- "$@" "$ov"
  done
fi

base="$(cat <<CFG
[log]
level=DEBUG
FileName=QueueServer.log

[network]
interval=20
timeout=120
MAX_SEND_COUNT=100
MAX_RECV_COUNT=100

[listen]
addr=$LISTEN
maxconnection=10000

[crypto]
aes_key=$AES_KEY

[qp_game_user_db]
dsn=qs_game
usr=$QS_DB_USER
pwd=$DB_PWD_ENC
query_timeout=10
connect_timeout=3
read_timeout=15
get_sql_state=1

[web_game_db]
dsn=qs_webgame
usr=$QS_DB_USER
pwd=$DB_PWD_ENC
query_timeout=20
connect_timeout=3
read_timeout=25
get_sql_state=1

[qp_coin_interface_db]
dsn=qs_log
usr=$QS_DB_USER
pwd=$DB_PWD_ENC
query_timeout=20
connect_timeout=3
read_timeout=25
get_sql_state=1
msgque_size=200

[Redis]
redis_server=127.0.0.1:$QS_REDIS_PORT
timeout=5
szPasswdEnc=$REDIS_PWD_ENC
msgque_size=200
CFG
)"

# Apply the overrides: replace a key in its section, add it at the end of the
# section (or in a new section), or remove it for "-". Names match without
# regard to case, as the service reads them.
tmp="$(mktemp "${OUT}.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
printf '%s\n' "$base" | awk -v n="$#" '
  BEGIN {
    for (i = 1; i <= n; i++) {
      ov = ARGV[i]; ARGV[i] = ""
      slash = index(ov, "/"); eq = index(ov, "=")
      sec[i] = substr(ov, 1, slash - 1)
      key[i] = substr(ov, slash + 1, eq - slash - 1)
      val[i] = substr(ov, eq + 1)
      done[i] = 0
    }
  }
  function flush_section(   i) {
    for (i = 1; i <= n; i++)
      if (!done[i] && tolower(sec[i]) == tolower(cur)) {
        if (val[i] != "-") print key[i] "=" val[i]
        done[i] = 1
      }
  }
  /^\[/ {
    if (cur != "") flush_section()
    if (blank) { print ""; blank = 0 }
    cur = substr($0, 2); sub(/\].*$/, "", cur)
    print; next
  }
  /^$/ { blank = 1; next }
  {
    if (blank) { print ""; blank = 0 }
    k = $0; sub(/[ \t]*=.*$/, "", k)
    for (i = 1; i <= n; i++)
      if (!done[i] && tolower(sec[i]) == tolower(cur) && tolower(key[i]) == tolower(k)) {
        if (val[i] != "-") print key[i] "=" val[i]
        done[i] = 1; next
      }
    print
  }
  END {
    if (cur != "") flush_section()
    for (i = 1; i <= n; i++)
      if (!done[i] && val[i] != "-") {
        if (!(sec[i] in added)) { print ""; print "[" sec[i] "]"; added[sec[i]] = 1 }
        print key[i] "=" val[i]
        for (j = i + 1; j <= n; j++)
          if (!done[j] && tolower(sec[j]) == tolower(sec[i]) && val[j] != "-") {
            print key[j] "=" val[j]; done[j] = 1
          }
        done[i] = 1
      }
  }' "$@" >"$tmp"
chmod 600 "$tmp"
mv "$tmp" "$OUT"
trap - EXIT

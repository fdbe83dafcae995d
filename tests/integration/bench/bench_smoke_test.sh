#!/usr/bin/env bash
# scripts/bench.sh --smoke on the running test stack (QS_STACK_DIR): exit
# status 0, every row of the table with a figure on both sides, the stack
# still up afterwards, and none of the command's ports still listening.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
out="$("$ROOT/scripts/bench.sh" --smoke --no-build 2>&1)"
rc=$?
status=0
complain() {
  echo "FAIL: $*"
  status=1
}
[ "$rc" = 0 ] || complain "bench.sh --smoke exited with $rc"
for r in 1 2 3 4 5 6 7 8 9 10 11 12; do
  # "ROW FIGURE... SYSTEM REFERENCE-NAME REFERENCE RATIO TARGET": a line of
  # the row whose ratio is a number.
  grep -Eq "^$r .* [0-9]+\.[0-9]{2}  " <<<"$out" || complain "row $r has no figures"
done
pid="$(cat "$QS_STACK_DIR/mariadb/mysqld.pid" 2>/dev/null || true)"
[ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || complain "the test stack's MariaDB was stopped"
for p in $(seq "$QS_BENCH_PORT" $((QS_BENCH_PORT + 4))); do
  if timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$p" 2>/dev/null; then
    complain "port $p still listens after the command"
  fi
done
if [ "$status" != 0 ]; then
  echo "--- output of bench.sh --smoke:"
  echo "$out"
fi
exit "$status"

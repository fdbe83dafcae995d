#!/usr/bin/env bash
# Measures queue-echo against a private redis-server side by side: round-trip
# latency with 1 connection and throughput with 1, 50 and 300 connections,
# each with `queue-cli bench` and `redis-benchmark -t ping_inline` in turn.
# Each configuration runs ROUNDS times, the two servers taking turns, so that
# the machine's noise falls on both alike.
# Usage: tools/queue-echo/compare-redis.sh [BIN_DIR] [ECHO_PORT] [REDIS_PORT] [REQUESTS] [ROUNDS]
set -euo pipefail
BIN=${1:-build/bin}
ECHO_PORT=${2:-31501}
REDIS_PORT=${3:-26320}
N=${4:-200000}
ROUNDS=${5:-3}
WORK=$(mktemp -d)

"$BIN/queue-echo" "$ECHO_PORT" > "$WORK/echo.log" 2>&1 &
ECHO_PID=$!
redis-server --port "$REDIS_PORT" --bind 127.0.0.1 --save '' --appendonly no \
    --dir "$WORK" > "$WORK/redis.log" 2>&1 &
REDIS_PID=$!
cleanup() {
    kill "$ECHO_PID" "$REDIS_PID" 2>/dev/null || true
    wait "$ECHO_PID" "$REDIS_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
for _ in $(seq 50); do
    if redis-cli -p "$REDIS_PORT" ping > /dev/null 2>&1 && grep -q listening "$WORK/echo.log"; then
        break
    fi
    sleep 0.1
done

printf '%-12s %-7s %12s %10s %10s %10s\n' server conns 'requests/s' 'p50 us' 'p99 us' 'p999 us'
for c in 1 50 300; do
  for _ in $(seq "$ROUNDS"); do
    n=$N
    [ "$c" = 1 ] && n=$((N / 4))
    out=$("$BIN/queue-cli" bench --target 127.0.0.1:"$ECHO_PORT" -c "$c" -n "$n")
    rps=$(sed -n 's/.*requests\/s \([0-9.]*\).*/\1/p' <<< "$out")
    read -r p50 p99 p999 < <(sed -n 's/.*p50 \([0-9.]*\)  p99 \([0-9.]*\)  p999 \([0-9.]*\).*/\1 \2 \3/p' <<< "$out")
    printf '%-12s %-7s %12s %10s %10s %10s\n' queue-echo "$c" "$rps" "$p50" "$p99" "$p999"

    # redis-benchmark as it comes (one client thread), and with as many client
    # threads as queue-cli bench uses, so that neither client is the limit.
    threads=$(( c < 4 ? c : 4 ))
    tlist=1
    [ "$threads" -gt 1 ] && tlist="1 $threads"
    for t in $tlist; do
        out=$(redis-benchmark -h 127.0.0.1 -p "$REDIS_PORT" -t ping_inline -c "$c" -n "$n" \
              --threads "$t" --csv --precision 3 2>/dev/null | tail -1)
        # "test","rps","avg_latency_ms","min_latency_ms","p50_latency_ms","p95_latency_ms","p99_latency_ms","max_latency_ms"
        IFS=, read -r _ rps _ _ p50 _ p99 _ <<< "$(tr -d '"' <<< "$out")"
        printf '%-12s %-7s %12.0f %10.1f %10.1f %10s\n' "redis/t$t" "$c" "$rps" \
            "$(bc -l <<< "$p50*1000")" "$(bc -l <<< "$p99*1000")" '-'
    done
  done
done

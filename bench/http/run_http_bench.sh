#!/bin/sh
# Drives http_bench with wrk at 1, 8 and 64 connections and prints requests/s
# and the 50th and 99th percentile latency for each.
#   bench/http/run_http_bench.sh [build-dir] [off|file] [seconds]
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-${LU_BUILD_DIR:-$ROOT/build}}
LOG=${2:-off}
SECONDS_PER_RUN=${3:-10}
PORT=31900  # an entry of tests/fixtures/LuTestNet.h, which keeps the tests off it
URL="http://127.0.0.1:$PORT/api/v1/bench"

command -v wrk >/dev/null 2>&1 || { echo "wrk is missing: run scripts/install-deps.sh" >&2; exit 1; }
"$BUILD/bin/http_bench" --port "$PORT" --log "$LOG" &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM

i=0
until curl -s -o /dev/null "$URL"; do
  i=$((i + 1))
  [ "$i" -lt 100 ] || { echo "http_bench did not come up" >&2; exit 1; }
  sleep 0.1
done

# CPU time the server spent (user + system clock ticks), to tell our cost from
# the load generator's and from other processes on the machine.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$SERVER/stat"; }
TICKS=$(getconf CLK_TCK)

echo "connections  requests/s  p50       p99       server-cpu/req  (log $LOG, ${SECONDS_PER_RUN}s each, $(nproc) cores)"
for c in 1 8 64; do
  t=2
  [ "$c" -ge 2 ] || t=1
  before=$(cpu_ticks)
  wrk -t "$t" -c "$c" -d "${SECONDS_PER_RUN}s" --latency "$URL" > /tmp/lu_http_bench_wrk.txt
  after=$(cpu_ticks)
  awk -v c="$c" -v ticks="$((after - before))" -v hz="$TICKS" '
    / requests in / { total = $1 }
    /Requests\/sec:/ { rps = $2 }
    $1 == "50%" { p50 = $2 }
    $1 == "99%" { p99 = $2 }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    /Socket errors:/ { errors = $0 }
    END {
      cpu = total > 0 ? ticks / hz / total * 1e6 : 0
      printf "%-12s %-11s %-9s %-9s %6.1fus       ", c, rps, p50, p99, cpu
      if (bad != "") printf " non-2xx=%s", bad
      if (errors != "") printf " %s", errors
      printf "\n"
    }' /tmp/lu_http_bench_wrk.txt
done
rm -f /tmp/lu_http_bench_wrk.txt

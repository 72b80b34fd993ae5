#!/bin/sh
# Runs the suite of the normal build (build/ or $LU_BUILD_DIR) several times and tells which
# tests failed in which runs: a test that fails only now and then, or only on a busy machine,
# shows up here before it shows up in CI.
#
#   scripts/stress.sh [runs] [ctest args...]     runs: 10 by default
#
# Every second run has a busy loop take one core meanwhile. Installs what is missing and builds
# first, as scripts/test.sh does (no sanitizer builds). Each run's output and JUnit report are
# kept in <build>/stress/. Exit status 1 when any run failed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LU_BUILD_DIR:-$ROOT/build}
runs=10
case "${1:-}" in
  '' | -*) ;;
  *[!0-9]* | 0)
    echo "usage: $0 [runs] [ctest args...]" >&2
    exit 2
    ;;
  *)
    runs=$1
    shift
    ;;
esac

"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
. "$ROOT/scripts/xvfb-env.sh"
"$ROOT/scripts/reserve-test-ports.sh"

out=$BUILD/stress/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
busy_pid=""
stop_busy() {
  if [ -n "$busy_pid" ]; then
    kill "$busy_pid" 2>/dev/null || true
    wait "$busy_pid" 2>/dev/null || true
    busy_pid=""
  fi
}
# xvfb-env.sh's trap stops the Xvfb it started; this one keeps that and ends the busy loop too.
trap 'stop_busy; if [ -n "${LU_XVFB_PID:-}" ]; then kill "$LU_XVFB_PID" 2>/dev/null || true; fi' EXIT
trap 'exit 130' INT TERM

failed_runs=0
i=1
while [ "$i" -le "$runs" ]; do
  mode=quiet
  if [ $((i % 2)) -eq 0 ]; then
    mode=busy
    sh -c 'while :; do :; done' &
    busy_pid=$!
  fi
  status=0
  (cd "$BUILD" && ctest --output-on-failure --timeout 600 -j 2 \
    --output-junit "$out/run$i.xml" "$@") >"$out/run$i.log" 2>&1 || status=$?
  stop_busy
  summary=$(grep -E 'tests passed, [0-9]+ tests failed' "$out/run$i.log" || true)
  echo "run $i/$runs ($mode): ${summary:-ctest exit status $status, see $out/run$i.log}"
  if [ "$status" -ne 0 ]; then failed_runs=$((failed_runs + 1)); fi
  echo "$mode $status" >"$out/run$i.mode"
  i=$((i + 1))
done

# One line per failing test: its name, how many runs it failed, and which runs (mode).
python3 - "$out" "$runs" <<'EOF'
import sys
import xml.etree.ElementTree as ET

out, runs = sys.argv[1], int(sys.argv[2])
failures = {}
for i in range(1, runs + 1):
    mode, status = open(f"{out}/run{i}.mode").read().split()
    try:
        cases = list(ET.parse(f"{out}/run{i}.xml").getroot().iter("testcase"))
    except (OSError, ET.ParseError):
        cases = None
    # A test that skipped itself (GTEST_SKIP) is "notrun" with a <skipped> element: no failure.
    failed = [c.get("name") for c in cases or []
              if c.get("status") not in ("run", "disabled") and c.find("skipped") is None]
    if status != "0" and not failed:
        failed = ["(ctest failed, no failing test in its report: see the run's log)"]
    for name in failed:
        failures.setdefault(name, []).append(f"{i} {mode}")
if not failures:
    print(f"no test failed in {runs} runs")
    sys.exit(0)
width = max(len(name) for name in failures)
print(f"{'test':<{width}}  failures  runs")
for name, which in sorted(failures.items(), key=lambda f: (-len(f[1]), f[0])):
    print(f"{name:<{width}}  {len(which):>8}  {', '.join(which)}")
EOF
echo "logs and JUnit reports: $out"
[ "$failed_runs" -eq 0 ]

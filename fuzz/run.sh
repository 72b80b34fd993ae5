#!/bin/sh
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: fuzz/run.sh [seconds per target, default 60] [target ...]
# Findings land in $LU_FUZZ_OUT (default build-fuzz/fuzz/findings/<target>/); the
# seed corpus in fuzz/corpus/<target>/ is only read, new inputs go to a work corpus.
# LU_FUZZ_NO_BUILD=1 runs the programs already built (another build may be using the tree).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LU_BUILD_DIR:-$ROOT/build-fuzz}
SECONDS_PER_TARGET=${1:-60}
[ $# -gt 0 ] && shift
TARGETS=${*:-"fuzz_launchparam fuzz_http fuzz_player_resize fuzz_canvas_layout fuzz_control_api fuzz_launcher_open"}
JOBS=${LU_FUZZ_BUILD_JOBS:-2}

if [ "${LU_FUZZ_NO_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DLU_BUILD_FUZZERS=ON \
    -DLU_BUILD_TESTS=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$BUILD" -j "$JOBS" --target $TARGETS
fi

OUT=${LU_FUZZ_OUT:-$BUILD/fuzz/findings}
status=0
for t in $TARGETS; do
  work="$BUILD/fuzz/work/$t"
  mkdir -p "$work" "$OUT/$t"
  dict=""
  [ -f "$ROOT/fuzz/${t#fuzz_}.dict" ] && dict="-dict=$ROOT/fuzz/${t#fuzz_}.dict"
  # Target-specific libFuzzer flags, one a line, '#' starts a comment.
  flags=""
  [ -f "$ROOT/fuzz/${t#fuzz_}.flags" ] && flags=$(grep -v '^#' "$ROOT/fuzz/${t#fuzz_}.flags")
  echo "== $t: ${SECONDS_PER_TARGET}s"
  # Per-input time-out and memory cap turn hangs and runaway allocations into findings.
  # The programs' own console output (log lines) is dropped; libFuzzer reports on stderr.
  if ! LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp" QT_QPA_PLATFORM=offscreen "$BUILD/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" \
      -timeout=25 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -close_fd_mask=1 \
      $dict $flags -artifact_prefix="$OUT/$t/" "$work" "$ROOT/fuzz/corpus/$t"; then
    echo "== $t: finding saved under $OUT/$t/"
    status=1
  fi
done
exit $status

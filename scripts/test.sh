#!/bin/sh
# Installs what is missing, builds and runs every test through CTest; then builds the suite with
# ASan+UBSan (build-asan/) and runs it again there. Extra args go to every ctest run.
# LU_SANITIZERS picks the sanitizer runs after the normal one:
#   asan (the default)  ASan+UBSan
#   all                 ASan+UBSan, then TSan (build-tsan/)
#   tsan                TSan only
#   0                   none: the normal run alone (quick local runs)
# A failing run stops the script, so a sanitizer run only follows a passing normal run.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
case "${LU_SANITIZERS:-asan}" in
  0) sanitizers="" ;;
  asan) sanitizers="asan:LU_SANITIZE_ADDRESS" ;;
  tsan) sanitizers="tsan:LU_SANITIZE_THREAD" ;;
  all) sanitizers="asan:LU_SANITIZE_ADDRESS tsan:LU_SANITIZE_THREAD" ;;
  *)
    echo "LU_SANITIZERS=${LU_SANITIZERS}: expected asan (default), all, tsan or 0" >&2
    exit 2
    ;;
esac
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
. "$ROOT/scripts/xvfb-env.sh"
"$ROOT/scripts/reserve-test-ports.sh"
(cd "${LU_BUILD_DIR:-$ROOT/build}" && ctest --output-on-failure --timeout 600 -j 2 "$@")

# A sanitizer report ends the program that hit it (the options CTest gives every test, see
# tests/CMakeLists.txt), which fails its test. A report can still reach the log without failing
# a test (a helper program whose exit status nobody checks): any report in the log fails the run.
# The benchmarks are not tests: the sanitizer builds leave them out.
for san in $sanitizers; do
  dir=$ROOT/build-${san%%:*}
  echo "== ${san%%:*}: building $dir"
  LU_BUILD_DIR=$dir "$ROOT/scripts/build.sh" "-D${san#*:}=ON" -DLU_BUILD_BENCHMARKS=OFF
  echo "== ${san%%:*}: running the suite in $dir"
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j 2 "$@")
  reports=$(grep -E -n 'ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|: runtime error: ' \
    "$dir/Testing/Temporary/LastTest.log" || true)
  if [ -n "$reports" ]; then
    echo "== ${san%%:*}: sanitizer reports in $dir/Testing/Temporary/LastTest.log:" >&2
    echo "$reports" | head -n 50 >&2
    exit 1
  fi
done

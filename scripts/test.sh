#!/bin/sh
# Installs what is missing, builds and runs every test through CTest.
# LU_SANITIZERS=1 then also builds the suite with ASan+UBSan (build-asan/) and with TSan
# (build-tsan/) and runs it in both; that takes several times as long as the normal run.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
. "$ROOT/scripts/xvfb-env.sh"
# The tests listen on fixed loopback ports in 31000-38999, inside Linux's range for automatic
# client ports: keep the kernel from handing those out to the tests' own client connections,
# where it can (root, writable /proc/sys); the tests still work without it.
reserved=/proc/sys/net/ipv4/ip_local_reserved_ports
if [ -w "$reserved" ]; then
  current=$(cat "$reserved")
  echo "${current:+$current,}31000-38999" >"$reserved" 2>/dev/null || true
fi
cd "${LU_BUILD_DIR:-$ROOT/build}"
ctest --output-on-failure --timeout 600 -j 2 "$@"
if [ "${LU_SANITIZERS:-0}" = 1 ]; then
  for san in asan:LU_SANITIZE_ADDRESS tsan:LU_SANITIZE_THREAD; do
    dir=$ROOT/build-${san%%:*}
    LU_BUILD_DIR=$dir "$ROOT/scripts/build.sh" "-D${san#*:}=ON"
    (cd "$dir" && ctest --output-on-failure --timeout 600 -j 2 "$@")
  done
fi

#!/bin/sh
# Installs what is missing, builds and runs every test through CTest.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
. "$ROOT/scripts/xvfb-env.sh"
cd "${LU_BUILD_DIR:-$ROOT/build}"
ctest --output-on-failure --timeout 600 -j 2 "$@"

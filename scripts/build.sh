#!/bin/sh
# Configures and builds into build/ (or $LU_BUILD_DIR). Extra args go to cmake.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LU_BUILD_DIR:-$ROOT/build}
GEN=""
if command -v ninja >/dev/null 2>&1; then GEN="-G Ninja"; fi
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  # shellcheck disable=SC2086
  cmake -S "$ROOT" -B "$BUILD" $GEN "$@"
else
  cmake -S "$ROOT" -B "$BUILD" "$@" >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)"

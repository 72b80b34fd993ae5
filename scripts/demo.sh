#!/bin/sh
# Installs what is missing, builds and starts a demo wall. Without a display it
# runs on a private Xvfb and saves a screenshot to artifacts/demo.png.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BIN=${LU_BUILD_DIR:-$ROOT/build}/bin
HEADLESS=0
if [ -z "${DISPLAY:-}" ]; then HEADLESS=1; fi
. "$ROOT/scripts/xvfb-env.sh"

if [ $HEADLESS -eq 0 ]; then
  exec "$BIN/Lumigrid"
fi

mkdir -p "$ROOT/artifacts"
"$BIN/Lumigrid" &
PID=$!
sleep 3
SHOT="$ROOT/artifacts/demo.png"
import -window root "$SHOT"
kill "$PID" 2>/dev/null || true
wait "$PID" 2>/dev/null || true
echo "Screenshot of the demo wall: $SHOT"

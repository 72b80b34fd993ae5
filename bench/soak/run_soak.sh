#!/bin/sh
# Soak benchmark of a 4x4 wall: see soak.py --help for the knobs (duration, warm-up, camera
# restarts, request rates, picture size). Uses build/ (or $LU_BUILD_DIR), building it when the
# program is missing, and the display in $DISPLAY or else a private Xvfb (:$LU_XVFB_NUM, 95 by
# default). Run as root: the test camera listens on port 554. Exit status 0 when every target
# is met.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${LU_BUILD_DIR:-$ROOT/build}
if [ ! -x "$BUILD/bin/Lumigrid" ] || [ ! -e "$BUILD/bin/devplugins/TQ/libTQ.so" ]; then
  LU_BUILD_DIR=$BUILD "$ROOT/scripts/build.sh"
fi
LU_XVFB_NUM=${LU_XVFB_NUM:-95}
. "$ROOT/scripts/xvfb-env.sh"
status=0
/usr/bin/python3 "$ROOT/bench/soak/soak.py" --build-dir "$BUILD" "$@" || status=$?
exit $status

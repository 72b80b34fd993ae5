#!/bin/sh
# Runs a test program against a private Xvfb: usage private_display.sh [--without-shared-memory]
# PROGRAM [ARGS...]. A test that reads back what was drawn into a window needs a screen where
# no other test's window can cover it (uncovered pixels are all the X server keeps). Without
# MIT-SHM the display cannot share memory with its clients, as one on another machine.
set -eu
shm_off=""
if [ "${1:-}" = "--without-shared-memory" ]; then
  shm_off="-extension MIT-SHM"
  shift
fi
dir=$(mktemp -d)
# shellcheck disable=SC2086
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset $shm_off \
  3>"$dir/display" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; rm -rf "$dir"' EXIT
i=0
until [ -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then echo "Xvfb did not start" >&2; exit 1; fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
if [ -n "$shm_off" ] && xdpyinfo | grep -q MIT-SHM; then
  echo "the display still shares memory" >&2
  exit 1
fi
LU_PRIVATE_DISPLAY=1 "$@"

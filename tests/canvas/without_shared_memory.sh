#!/bin/sh
# Runs a test program against a private Xvfb without MIT-SHM: a display that cannot share
# memory with its clients, as one on another machine.
set -eu
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -extension MIT-SHM \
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
if xdpyinfo | grep -q MIT-SHM; then echo "the display still shares memory" >&2; exit 1; fi
"$@"

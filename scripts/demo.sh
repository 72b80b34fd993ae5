#!/bin/sh
# Installs what is missing, builds, and starts a demo wall: the loopback RTSP test camera
# with four channels on 127.0.0.58:554, and Lumigrid playing them in a 2x2 grid through a
# platform-form launch parameter. With a display the window opens there and the script waits
# for it to close; without one it runs on a private Xvfb, saves a screenshot to
# artifacts/demo.png and closes the wall. Run as root (the camera listens on port 554).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"
"$ROOT/scripts/build.sh"
BUILD=${LU_BUILD_DIR:-$ROOT/build}
BIN=$BUILD/bin
PY=/usr/bin/python3
CAMERA_IP=127.0.0.58
PORT=${LU_DEMO_PORT:-25600}
API=http://127.0.0.1:$PORT/api/v1

HEADLESS=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then HEADLESS=1; fi
. "$ROOT/scripts/xvfb-env.sh"

RUN_DIR=$(mktemp -d /tmp/lumigrid-demo.XXXXXX)
CAMERA_PID=""
WALL_PID=""
cleanup() {
  if [ -n "$WALL_PID" ]; then kill "$WALL_PID" 2>/dev/null || true; wait "$WALL_PID" 2>/dev/null || true; fi
  if [ -n "$CAMERA_PID" ]; then kill "$CAMERA_PID" 2>/dev/null || true; wait "$CAMERA_PID" 2>/dev/null || true; fi
  if [ -n "${LU_XVFB_PID:-}" ]; then kill "$LU_XVFB_PID" 2>/dev/null || true; fi
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The camera encodes its clip on first use; it says READY once it listens.
"$PY" "$ROOT/tests/fixtures/rtsp_camera.py" --address "$CAMERA_IP" --channels 4 \
  --clip-dir "$BUILD/test-clips" >"$RUN_DIR/camera.log" 2>&1 &
CAMERA_PID=$!
i=0
until grep -q READY "$RUN_DIR/camera.log"; do
  i=$((i + 1))
  if [ $i -gt 600 ] || ! kill -0 "$CAMERA_PID" 2>/dev/null; then
    echo "The test camera did not start:" >&2
    cat "$RUN_DIR/camera.log" >&2
    exit 1
  fi
  sleep 0.1
done

# Platform form: four channels of the camera, 2x2, at 0,0 1280x720, control API on $PORT.
ARG=$("$PY" - "$CAMERA_IP" "$PORT" <<'EOF'
import json, sys, urllib.parse
ip, port = sys.argv[1], int(sys.argv[2])
channels = [{"dev_type": 1, "ip": ip, "port": 554, "user": "admin", "pwd": "demo",
             "channel": n, "name": "camera %d" % n} for n in range(1, 5)]
launch = {"winnum": 4, "hp_port": port, "x": 0, "y": 0, "w": 1280, "h": 720,
          "plateform": channels}
print("monitor://" + urllib.parse.quote(json.dumps(launch, separators=(",", ":")), safe=""))
EOF
)
"$BIN/Lumigrid" "$ARG" >"$RUN_DIR/lumigrid.log" 2>&1 &
WALL_PID=$!

i=0
until curl -s -o /dev/null "$API/test"; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 "$WALL_PID" 2>/dev/null; then
    echo "Lumigrid did not come up; its log:" >&2
    tail -n 40 "$RUN_DIR/lumigrid.log" >&2
    exit 1
  fi
  sleep 0.1
done

echo "Demo wall running: camera rtsp://$CAMERA_IP:554/Streaming/Channels/{1..4}01"
echo "Control API port: $PORT. For example:"
echo "  curl -s $API/winnum/9"
echo "  curl -s -X POST $API/closeexe"

if [ $HEADLESS -eq 0 ]; then
  echo "Close the wall with its quit button or the closeexe request above."
  wait "$WALL_PID" || true
  WALL_PID=""
  exit 0
fi

# A window answers its capture request with a picture once its stream has started (the
# picture is also kept under build/bin/cache/imgs/).
PENDING="0 1 2 3"
i=0
while [ -n "$PENDING" ]; do
  LEFT=""
  for w in $PENDING; do
    curl -s "$API/capture/$w" | grep -q '"result"' || LEFT="$LEFT $w"
  done
  PENDING=$LEFT
  [ -z "$PENDING" ] && break
  i=$((i + 1))
  if [ $i -gt 120 ]; then
    echo "Windows$PENDING did not start playing; the screenshot shows why" >&2
    break
  fi
  sleep 0.5
done
sleep 1
mkdir -p "$ROOT/artifacts"
SHOT="$ROOT/artifacts/demo.png"
import -window root -crop 1280x720+0+0 +repage "$SHOT"
echo "Screenshot of the demo wall: $SHOT"
curl -s -X POST "$API/closeexe" >/dev/null || true
wait "$WALL_PID" || true
WALL_PID=""

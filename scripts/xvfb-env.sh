# Sourced: gives the caller an X display. Starts a private Xvfb when there is
# none and stops it when the calling shell exits.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  LU_XVFB_NUM=${LU_XVFB_NUM:-97}
  # -noreset: by default Xvfb resets whenever its last client leaves, and a test that connects
  # during that reset cannot open the display.
  Xvfb ":$LU_XVFB_NUM" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  LU_XVFB_PID=$!
  export DISPLAY=":$LU_XVFB_NUM"
  # A private display has no session bus. Without an address libdbus would fork a dbus-launch
  # for it from every program that asks (SDL, Qt): a daemon that outlives the display, or,
  # where dbus-launch is missing, a fork from a multi-threaded program for nothing.
  export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-disabled:}"
  i=0
  until xdpyinfo >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 100 ]; then echo "Xvfb did not start" >&2; exit 1; fi
    sleep 0.1
  done
  trap 'kill $LU_XVFB_PID 2>/dev/null || true' EXIT
fi

#!/bin/sh
# Installs every Debian package Lumigrid needs to build, run and test.
# Idempotent: packages already present are left alone; only Debian's archive is used.
set -eu

PKGS="
build-essential cmake ninja-build pkg-config git clang-format clang libclang-rt-14-dev
qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools
libspdlog-dev libfmt-dev nlohmann-json3-dev
libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
libsdl2-dev libyuv-dev libx11-dev libxcb1-dev libxcb-shm0-dev libxext-dev libpng-dev
libboost-dev libtinyxml2-dev libssl-dev
libgtest-dev googletest
xvfb xauth x11-utils x11-apps imagemagick
ffmpeg curl wrk procps iproute2 psmisc
python3 python3-gi python3-prometheus-client python3-jsonschema python3-yaml gir1.2-gst-rtsp-server-1.0 gir1.2-gstreamer-1.0
gstreamer1.0-rtsp gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
fonts-dejavu-core fonts-wqy-microhei
dpkg-dev file lintian desktop-file-utils systemd xdg-utils man-db
weston xwayland qtwayland5
"

# The API description's linter runs on Node.js: a node and npm already on the machine (from
# any source) do; otherwise Debian's.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PKGS="$PKGS nodejs npm"
fi

missing=""
for p in $PKGS; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

install_apilint() {
  "$(dirname "$0")/install-apilint.sh"
}

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  install_apilint
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
install_apilint

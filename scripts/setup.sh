#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: does nothing when all packages are already present.
# clang and its libFuzzer runtime build the fuzz programs the suite replays.
# `setup.sh windows` installs the cross compiler and wine for the Windows parts instead.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ lld pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-svg-dev qt6-qpa-plugins libqt6svg6 qt6-image-formats-plugins
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-shapes
  qml6-module-qttest qcoro-qt6-dev
  nlohmann-json3-dev libyaml-cpp-dev libsodium-dev libcurl4-openssl-dev libsqlite3-dev
  libarchive-dev libcpp-httplib-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-material-design-icons-iconfont xvfb libgl1-mesa-dri iproute2 curl clang-format
  dpkg-dev python3 desktop-file-utils
  clang libclang-rt-14-dev
)

# The Windows parts: the mingw-w64 cross compiler (posix threads), wine to run what it builds,
# and GoogleTest's sources to build the test framework for Windows.
if [ "${1:-}" = "windows" ]; then
  PACKAGES=(cmake ninja-build nlohmann-json3-dev googletest g++-mingw-w64-x86-64-posix wine64)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { $SUDO apt-get update -q && $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup.sh: failed to install: ${missing[*]}" >&2
  exit 1
fi

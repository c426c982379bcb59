#!/usr/bin/env bash
# Runs the desktop app against the reference backend on loopback.
#   scripts/demo.sh              the app's window (a desktop session is needed)
#   scripts/demo.sh --offscreen  headless: the screenshot tour in all four languages
# Sets up and builds what is missing, starts the backend with demo data, its
# SOCKS node and its UDP responder, writes the demo configuration into
# build/demo/, runs the app there with its own per-user folders, and stops the
# backend when the app exits. Demo accounts: demo / demo12345, vip / vip12345.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

offscreen=0
for arg in "$@"; do
  case "$arg" in
    --offscreen) offscreen=1 ;;
    -h | --help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  offscreen=1
fi

scripts/setup.sh
if [ ! -f build/default/build.ninja ]; then
  cmake --preset default >/dev/null
fi
echo "demo: building the app, the core library, the reference core and the backend..."
cmake --build build/default -j2 --target miraxovpn miraxovpn_core zurazozuror miraxovpn-devserver >/dev/null

bin="$repo/build/default/bin"
demo="$repo/build/demo"
mkdir -p "$demo/config" "$demo/backend" "$demo/user/data" "$demo/user/config" "$demo/user/cache" "$demo/user/runtime"
chmod 700 "$demo/user/runtime"

# The backend on free loopback ports; its first two lines say where it is.
backend_out="$demo/backend.out"
"$bin/miraxovpn-devserver" --listen 127.0.0.1:0 --data "$demo/backend" --seed demo \
  --node-socks 127.0.0.1:0 --node-source 127.0.0.2 --udp-responder 127.0.0.1:0 --no-access-log \
  >"$backend_out" 2>"$demo/backend.err" &
backend_pid=$!
trap 'kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true' EXIT

ready=""
for _ in $(seq 1 600); do
  ready=$(sed -n '2p' "$backend_out")
  [ -n "$ready" ] && break
  if ! kill -0 "$backend_pid" 2>/dev/null; then
    cat "$demo/backend.err" >&2
    echo "demo: the backend did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$ready" ] || { echo "demo: the backend did not report ready" >&2; exit 1; }
field() { printf '%s' "$ready" | sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
url=$(field url)
public_key=$(field public_key)
udp_probe=$(field udp_responder)
[ -n "$url" ] && [ -n "$public_key" ] && [ -n "$udp_probe" ] || { echo "demo: unexpected ready line: $ready" >&2; exit 1; }

sed -e "s|@BACKEND_URL@|$url|g" -e "s|@PUBLIC_KEY@|$public_key|g" -e "s|@UDP_PROBE@|$udp_probe|g" \
    -e "s|@BACKEND_HOSTPORT@|${url#http://}|g" config/demo/api.yaml >"$demo/config/api.yaml"
echo "demo: backend at $url (SOCKS node $(field socks_node), UDP responder $udp_probe)"

# The app runs in the demo folder (it finds config/api.yaml there) with its own
# per-user folders, so the real ones stay untouched.
export HOME="$demo/user" XDG_DATA_HOME="$demo/user/data" XDG_CONFIG_HOME="$demo/user/config" \
       XDG_CACHE_HOME="$demo/user/cache" XDG_RUNTIME_DIR="$demo/user/runtime"
export MIRAXOVPN_TUN_HELPER_PORT=47991 MIRAXOVPN_MIXED_PORT=17890
# The demo file is trusted as the installation's own, so its helper setting
# holds: the start-up check finds no helper and installs no system service,
# even when the demo runs as root. Trust needs folders only we can write.
chmod go-w "$demo" "$demo/config" "$demo/config/api.yaml"
export MIRAXOVPN_INSTALL_CONFIG="$demo/config/api.yaml"
cd "$demo"

if [ "$offscreen" -eq 1 ]; then
  for lang in en zh-CN zh-TW ru; do
    "$bin/miraxovpn" --screenshot-tour "$demo/screenshots/$lang" --lang "$lang"
  done
  echo "demo: no display; the screenshot tour is in $demo/screenshots/{en,zh-CN,zh-TW,ru}"
else
  echo "demo: starting the app; sign in with demo / demo12345. Quit it from the tray (退出软件)."
  "$bin/miraxovpn"
fi

#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a scratch root and checks it
# there: the control fields, the file list with modes and owners, the systemd unit, the polkit
# action, the desktop entry and icons, that every program finds its libraries, and that the
# installed app and helper run from the scratch root.
#   package_test.sh BUILD_DIR VERSION SOURCE_DIR
set -uo pipefail

build=$1 version=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
scratch=${MIRAXO_TEST_TMP:-$(mktemp -d)}/package
mkdir -p "$scratch"

failures=0 checks=0
check() {  # check "what" command...: passes when the command succeeds
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
contains() { grep -qxF -- "$2" "$1"; }
same_text() { [ "$1" = "$2" ] || { printf 'expected: %s\n  actual: %s\n' "$2" "$1"; false; }; }

# ---- build ------------------------------------------------------------------------------------
# A group-writable umask must not leak into the package's folders.
umask 0002
if ! (cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log"
  echo "FAIL cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb="$scratch/out/miraxovpn_${version}_${arch}.deb"
check "cpack wrote $(basename "$deb")" test -f "$deb"
[ -f "$deb" ] || exit 1

# ---- control fields and maintainer scripts ----------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "package name" same_text "$(field Package)" miraxovpn
check "package version" same_text "$(field Version)" "$version"
check "package architecture" same_text "$(field Architecture)" "$arch"
check "description: the summary, then lines indented by one space" \
  bash -c '[ "$(head -1 <<<"$1")" = "MiraxoVPN desktop client" ] && ! tail -n +2 <<<"$1" | grep -qv "^ [^ ]"' _ \
  "$(field Description)"
# Linked libraries come from dpkg-shlibdeps (names without their ABI suffix, which changes between
# releases); the rest are run-time modules and commands.
depends=$(field Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//')
for dep in libc6 libqt6core6 libqt6quick6 libqt6widgets6 libqcoro6core libyaml-cpp libsodium libcurl \
           libsqlite3 libarchive qt6-qpa-plugins qml6-module-qtquick-controls qml6-module-qtquick-templates \
           qml6-module-qtquick-shapes fonts-noto-cjk iproute2; do
  check "depends on $dep" grep -qE "^${dep}[-0-9.]*(t64)?$" <<<"$depends"
done
check "recommends pkexec" grep -qw pkexec <<<"$(field Recommends)"

mkdir -p "$scratch/control"
dpkg-deb -e "$deb" "$scratch/control"
for script in postinst prerm postrm; do
  check "$script is an executable shell script" \
    bash -c '[ "$(stat -c %a "$1")" = 755 ] && head -1 "$1" | grep -qx "#!/bin/sh" && sh -n "$1"' _ "$scratch/control/$script"
done
check "no conffiles (nothing is installed into /etc)" test ! -e "$scratch/control/conffiles"

# ---- file list, modes and owners --------------------------------------------------------------
# "PATH MODE" per entry, links with their target; sizes and dates left out.
dpkg-deb -c "$deb" | awk '{ line = $6 " " $1; for (i = 7; i <= NF; ++i) line = line " " $i; print line
                            if ($2 != "root/root") print $6 " is owned by " $2 > "/dev/stderr" }' \
  2>"$scratch/owners.txt" | LC_ALL=C sort >"$scratch/files.txt"
check "every entry is owned by root" bash -c '! [ -s "$1" ] || { cat "$1"; false; }' _ "$scratch/owners.txt"
check "file list and modes as expected" diff -u "$here/expected_files.txt" "$scratch/files.txt"

# ---- unpacked into a scratch root -------------------------------------------------------------
root="$scratch/root"
mkdir -p "$root"
dpkg-deb -x "$deb" "$root"
appdir="$root/usr/lib/miraxovpn"

# Every program resolves its libraries on this system, and the app searches its own folder.
for elf in miraxovpn libmiraxovpn_core.so zurazozuror ruvellovpn-tun-helper; do
  check "$elf: every library found" bash -c '! ldd "$1" | grep -q "not found"' _ "$appdir/$elf"
  check "$elf: stripped" bash -c '! readelf -S "$1" | grep -q "\.debug_info"' _ "$appdir/$elf"
done
check "the app's run path is its own folder" \
  bash -c 'readelf -d "$1" | grep -E "\((RUNPATH|RPATH)\)" | grep -qF "[\$ORIGIN]"' _ "$appdir/miraxovpn"
check "the shipped configuration is the repository's" cmp -s "$source/config/api.yaml" "$appdir/config/api.yaml"
check "the copyright file names the bundled flags' and font's terms" \
  bash -c 'grep -qx "License: public-domain" "$1" && grep -qx "License: Apache-2.0" "$1"' _ "$root/usr/share/doc/miraxovpn/copyright"

# The systemd unit: the helper's own unit for the installed helper, not enabled by the package.
unit="$root/usr/lib/systemd/system/MiraxoVPNSvc.service"
for line in '[Unit]' 'Description=MiraxoVPN 常驻虚拟网卡服务，版本 1.0.0' 'After=network.target' '[Service]' \
            'Type=notify' 'ExecStart="/usr/lib/miraxovpn/ruvellovpn-tun-helper" "service-mode"' \
            'UnsetEnvironment=MIRAXOVPN_TUN_HELPER_PORT' 'Restart=no' '[Install]' 'WantedBy=multi-user.target'; do
  check "unit: $line" contains "$unit" "$line"
done
check "unit: the helper it starts is in the package" test -x "$root/usr/lib/miraxovpn/ruvellovpn-tun-helper"
check "unit: sets no environment" bash -c '! grep -qE "^(Environment|EnvironmentFile|PassEnvironment)=" "$1"' _ "$unit"

# The polkit action: only the helper's install-service, always with an administrator's password.
policy="$root/usr/share/polkit-1/actions/com.miraxovpn.tun-helper.policy"
check "polkit: well-formed XML" python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy"
check "polkit: for the installed helper" \
  contains "$policy" '    <annotate key="org.freedesktop.policykit.exec.path">/usr/lib/miraxovpn/ruvellovpn-tun-helper</annotate>'
check "polkit: for install-service only" \
  contains "$policy" '    <annotate key="org.freedesktop.policykit.exec.argv1">install-service</annotate>'
check "polkit: never granted without authentication" \
  bash -c '[ "$(grep -cE "<allow_(any|inactive|active)>auth_admin(_keep)?</allow_" "$1")" = 3 ]' _ "$policy"

# The desktop entry starts the installed app and names an icon the theme has.
entry="$root/usr/share/applications/miraxovpn.desktop"
check "desktop: Exec" contains "$entry" 'Exec="/usr/bin/miraxovpn"'
check "desktop: Icon" contains "$entry" 'Icon=miraxovpn'
check "desktop: valid" desktop-file-validate "$entry"
check "bin/miraxovpn leads to the app" \
  bash -c '[ "$(readlink -f "$1/usr/bin/miraxovpn")" = "$(readlink -f "$1/usr/lib/miraxovpn/miraxovpn")" ]' _ "$root"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
for size in 16 22 24 32 48 64 128 256; do
  icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/miraxovpn.png"
  check "icon ${size}x${size}" same_text "$(png_size "$icon")" "${size}x${size}"
done

# ---- the installed programs run ---------------------------------------------------------------
out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/miraxovpn" --version 2>&1)
check "miraxovpn --version" same_text "$out" "miraxovpn $version"

# A port that nothing listens on: the helper answers with its documented failure line, exit 0.
port=$(( (RANDOM % 20000) + 30000 ))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
out=$(MIRAXOVPN_TUN_HELPER_PORT=$port "$appdir/ruvellovpn-tun-helper" status)
code=$?
check "helper status: exit code 0" same_text "$code" 0
check "helper status: one JSON line" \
  bash -c '[[ "$1" == "{\"ok\":false,\"error\":\"ipc_query_failed:dial IPC 127.0.0.1:$2: "*"\"}" ]]' _ "$out" "$port"

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

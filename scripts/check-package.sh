#!/usr/bin/env bash
# Checks the Debian package that `make package` built: its files and its
# dependencies (dpkg-deb). With --install it also installs the package on
# this machine, runs the installed programs and removes the package again;
# that step needs root and leaves an already installed brennwerk alone.
# Usage: check-package.sh BUILD_FOLDER [--install]
set -euo pipefail

build=${1:?usage: check-package.sh BUILD_FOLDER [--install]}
install=${2:-}
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

deb=$(ls -t "$build"/brennwerk_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "no brennwerk_*.deb in $build (run: make package)"
deb=$(realpath "$deb")
echo "check-package: $deb"

# --- contents ------------------------------------------------------------------
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/brennwerk /usr/bin/brennwerk-cli /usr/bin/brennwerk-sim \
         /usr/share/brennwerk/targets.cfi /usr/share/brennwerk/sample/blink-f103.hex \
         /usr/share/applications/brennwerk.desktop \
         /usr/share/icons/hicolor/scalable/apps/brennwerk.svg; do
    grep -qx "$f" <<<"$files" || fail "missing $f"
done
stray=$(grep -v -e '^/usr/bin/' -e '^/usr/share/' -e '^/usr/$' <<<"$files" || true)
[ -z "$stray" ] || fail "files outside /usr/bin and /usr/share: $stray"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = "root/root" ] || fail "files not owned by root: $owners"

# --- control data ------------------------------------------------------------------
[ "$(dpkg-deb -f "$deb" Package)" = brennwerk ] || fail "package name"
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "architecture $arch"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/([^)]*)//g; s/[,|]/\n/g; s/ //g' <<<"$depends")
for p in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
    grep -qxF "$p" <<<"$names" || fail "Depends lacks $p: $depends"
done
# Every dependency must be a package Debian knows.
for p in $names; do
    apt-cache show "$p" >/dev/null 2>&1 || fail "Depends names $p, which Debian does not have"
done
echo "check-package: contents and dependencies good ($depends)"

[ "$install" = --install ] || exit 0

# --- install, run, remove ------------------------------------------------------------
[ "$(id -u)" = 0 ] || { echo "check-package: --install needs root; skipped"; exit 0; }
if dpkg-query -W -f='${Status}' brennwerk 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package: brennwerk is already installed here; left alone, install check skipped"
    exit 0
fi
apt_opts=(-y -qq -o DPkg::Lock::Timeout=300)
cleanup() { DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_opts[@]}" --purge brennwerk >/dev/null || true; }
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >/dev/null
[ "$(command -v brennwerk-cli)" = /usr/bin/brennwerk-cli ] || fail "brennwerk-cli not on the path"
/usr/bin/brennwerk-cli --help | grep -q "usage: brennwerk-cli" || fail "brennwerk-cli --help"

# The window starts from the installed place and keeps its settings in the
# user's folder, not in /usr/bin.
home=$(mktemp -d /tmp/bw-package-XXXXXX)
trap 'cleanup; rm -rf "$home"' EXIT
env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen /usr/bin/brennwerk >"$home/log" 2>&1 &
pid=$!
for _ in $(seq 600); do
    [ -f "$home/.config/brennwerk/default.cfp" ] && break
    kill -0 $pid 2>/dev/null || { cat "$home/log" >&2; fail "the installed window ended early"; }
    sleep 0.1
done
sleep 0.5
kill -TERM $pid
wait $pid || fail "the installed window ended with $?"
grep -q "^INI     $home/.config/brennwerk/default.cfp" "$home/.config/brennwerk/default.cfp" ||
    fail "the installed window did not keep its settings in the user's folder"
[ ! -e /usr/bin/default.cfp ] || fail "settings written to /usr/bin"
echo "check-package: installed, ran from /usr/bin, settings in the user's folder"

cleanup
trap 'rm -rf "$home"' EXIT
[ ! -e /usr/bin/brennwerk-cli ] || fail "brennwerk-cli still there after removal"
echo "check-package: removed again"

#!/usr/bin/env bash
# Checks the Debian package that `make package` built: its files and its
# dependencies (dpkg-deb), the hardening of its programs, and lintian, as a
# distribution would (any error or warning fails). With --install it also
# installs the package on this machine, runs the installed programs and
# removes the package again; that step needs root and leaves an already
# installed brennwerk alone.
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
         /usr/share/brennwerk/targets.cfi /usr/share/brennwerk/chipregs.cfi /usr/share/brennwerk/families.cfi \
         /usr/share/brennwerk/sample/blink-f103.hex \
         /usr/share/applications/brennwerk.desktop \
         /usr/share/icons/hicolor/scalable/apps/brennwerk.svg \
         /usr/share/mime/packages/brennwerk.xml \
         /usr/share/doc/brennwerk/copyright /usr/share/doc/brennwerk/changelog.gz \
         /usr/share/man/man1/brennwerk.1.gz /usr/share/man/man1/brennwerk-cli.1.gz \
         /usr/share/man/man1/brennwerk-sim.1.gz \
         /usr/share/bash-completion/completions/brennwerk-cli; do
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

# --- licence, changelog, hardening ---------------------------------------------------
x=$(mktemp -d /tmp/bw-deb-XXXXXX)
trap 'rm -rf "$x"' EXIT
dpkg-deb -x "$deb" "$x"
grep -q '^License: Expat' "$x/usr/share/doc/brennwerk/copyright" || fail "the copyright file names no MIT (Expat) licence"
version=$(dpkg-deb -f "$deb" Version)
logged=$(zcat "$x/usr/share/doc/brennwerk/changelog.gz" | sed -n '1s/^brennwerk (\([^)]*\)).*/\1/p')
[ "$logged" = "$version" ] || fail "the changelog's last entry is $logged, the package $version"
# lintian reports missing bind-now and fortify only as information; a
# distribution builds with both, so they are checked here.
for p in brennwerk brennwerk-cli brennwerk-sim; do
    b=$x/usr/bin/$p
    # Into variables first: grep -q stopping early would fail the pipe.
    dynamic=$(readelf -d "$b")
    headers=$(readelf -lW "$b")
    symbols=$(readelf --dyn-syms -W "$b")
    grep -q 'FLAGS_1.*NOW.*PIE' <<<"$dynamic" || fail "$p: not a PIE bound at start-up (-z now)"
    grep -q GNU_RELRO <<<"$headers" || fail "$p: no RELRO"
    grep -q -E '__[a-z]+_chk@' <<<"$symbols" || fail "$p: no fortified functions"
    grep -q __stack_chk_fail <<<"$symbols" || fail "$p: no stack protector"
done
echo "check-package: licence, changelog $version, hardening (PIE, relro, bind-now, fortify) good"

# --- lintian -------------------------------------------------------------------------
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian_opts=(--display-info --fail-on error,warning)
if ! lintian "${lintian_opts[@]}" "$deb" >"$x/lintian.log" 2>&1; then
    cat "$x/lintian.log" >&2
    fail "lintian reports errors or warnings"
fi
if grep -q 'hardening-' "$x/lintian.log"; then
    cat "$x/lintian.log" >&2
    fail "lintian reports missing hardening"
fi
echo "check-package: lintian reports no error and no warning ($(grep -c '^I:' "$x/lintian.log" || true) notes)"

[ "$install" = --install ] || exit 0

# --- install, run, remove ------------------------------------------------------------
[ "$(id -u)" = 0 ] || { echo "check-package: --install needs root; skipped"; exit 0; }
if dpkg-query -W -f='${Status}' brennwerk 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package: brennwerk is already installed here; left alone, install check skipped"
    exit 0
fi
apt_opts=(-y -qq -o DPkg::Lock::Timeout=300)
cleanup() { DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_opts[@]}" --purge brennwerk >/dev/null || true; }
trap 'cleanup; rm -rf "$x"' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" --no-install-recommends "$deb" >/dev/null
[ "$(command -v brennwerk-cli)" = /usr/bin/brennwerk-cli ] || fail "brennwerk-cli not on the path"
/usr/bin/brennwerk-cli --help | grep -q "usage: brennwerk-cli" || fail "brennwerk-cli --help"
[ "$(/usr/bin/brennwerk-cli --version)" = "brennwerk-cli $version" ] || fail "brennwerk-cli --version: $(/usr/bin/brennwerk-cli --version)"
# shared-mime-info's trigger has taken the firmware types into the MIME
# database (where that package is installed).
if command -v update-mime-database >/dev/null; then
    [ -f /usr/share/mime/text/x-hex.xml ] || fail "the MIME database lacks text/x-hex after the install"
fi

# The window starts from the installed place and keeps its settings in the
# user's folder, not in /usr/bin.
home=$(mktemp -d /tmp/bw-package-XXXXXX)
trap 'cleanup; rm -rf "$home" "$x"' EXIT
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
trap 'rm -rf "$home" "$x"' EXIT
[ ! -e /usr/bin/brennwerk-cli ] || fail "brennwerk-cli still there after removal"
if command -v update-mime-database >/dev/null; then
    [ ! -e /usr/share/mime/text/x-hex.xml ] || fail "text/x-hex still in the MIME database after removal"
fi
echo "check-package: removed again"

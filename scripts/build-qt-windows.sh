#!/usr/bin/env bash
# A static Qt for 64-bit Windows, built with mingw-w64 from Debian's own
# qt6-base source, for the window's Windows build (`make package-windows`,
# `make test-windows`). Debian packages no Qt for mingw-w64; its source and
# the host Qt's tools (moc, rcc, uic) are enough to build one.
#
#   scripts/build-qt-windows.sh     prints the Qt's folder as its last line
#
# The Qt lands in a cache folder outside the clone, keyed by the Qt version
# and everything that shapes the build (configure options, toolchain,
# compiler), and is reused as long as the machine keeps it:
#   ${BRENNWERK_QT_CACHE:-${XDG_CACHE_HOME:-~/.cache}/brennwerk}/qt6-mingw-<version>-<key>
# It is built in a temporary folder beside it and renamed only when whole, so
# an interrupted build is never taken for a finished one; a second run at the
# same time waits for the first instead of building again.
#
# The source comes through apt with a private sources list and a private
# apt state: the machine's package sources stay as they are. The version is
# that of the host Qt (qt6-base-dev-tools), whose tools the build runs, and
# the mirror is the one the host Qt came from; dpkg-source checks the files
# against the .dsc, whose hashes apt took from the mirror's signed index.
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
TOOLCHAIN="$SRC/cmake/mingw-w64-x86_64.cmake"
say() { echo "build-qt-windows: $*" >&2; }
die() { say "$*"; exit 1; }

bash "$SRC/scripts/install-deps.sh" windows >&2

host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
    die "the host Qt (qt6-base-dev-tools) is not installed"
upstream=${host_version%%+*}
upstream=${upstream%%-*}

# What the window needs and no more: no SQL, network, D-Bus or printing.
# Debian's source lacks the Wintab header (removed for its licence), so
# without tablet events; the Windows platform plugin needs OpenGL, and
# desktop OpenGL is the form that needs nothing beside the program.
CONFIGURE=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_network=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_tabletevent=OFF
    -DINPUT_opengl=desktop
    -DFEATURE_vulkan=OFF
    -DFEATURE_zstd=OFF
)
# The compiler and the Windows headers and libraries, by package version.
compiler=$(dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev) ||
    die "mingw-w64 is not installed"
key=$({
    echo "$host_version"
    printf '%s\n' "${CONFIGURE[@]}"
    echo "$compiler"
    cat "$TOOLCHAIN"
} | sha256sum | cut -c1-12)

# Only an absolute $XDG_CACHE_HOME counts.
xdg_cache=${XDG_CACHE_HOME:-}
case "$xdg_cache" in /*) ;; *) xdg_cache=$HOME/.cache ;; esac
CACHE="${BRENNWERK_QT_CACHE:-$xdg_cache/brennwerk}"
name=qt6-mingw-$upstream-$key
mkdir -p "$CACHE"
CACHE="$(cd "$CACHE" && pwd)"
QT="$CACHE/$name"

# One build at a time for the same key; whoever waited finds it done.
exec 9>"$CACHE/.$name.lock"
flock -n 9 || {
    say "waiting for another build of the same Qt to end"
    flock 9
}
if [ -f "$QT/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    say "reusing $QT"
    echo "$QT"
    exit 0
fi

# Whoever left these behind is gone: the lock is ours.
rm -rf "$CACHE/.$name.building-"*
WORK=$(mktemp -d "$CACHE/.$name.building-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM HUP
started=$(date +%s)

# --- the source ------------------------------------------------------------------
# Source lines for the mirrors and suites that carry the host Qt's version.
apt_dir=$WORK/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
keyring=""
[ ! -f /usr/share/keyrings/debian-archive-keyring.gpg ] ||
    keyring="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
apt-cache madison qt6-base-dev-tools |
    awk -F'|' -v v="$host_version" -v k="$keyring" '
        { gsub(/^ +| +$/, "", $2); split($3, f, " ") }
        $2 == v && f[1] ~ /^https?:/ { split(f[2], s, "/"); print "deb-src " k f[1] " " s[1] " " s[2] }' |
    sort -u >"$apt_dir/sources.list"
[ -s "$apt_dir/sources.list" ] ||
    die "no mirror in the package sources carries qt6-base-dev-tools $host_version"
APT=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
    -o "Dir::State=$apt_dir/state" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache" -o "Dir::State::status=/var/lib/dpkg/status")
# apt's download user cannot write a folder that only root may; root then
# fetches itself, as apt would anyway, without the warning.
[ "$(id -u)" -ne 0 ] || APT+=(-o "APT::Sandbox::User=root")
say "qt6-base $host_version from $(cut -d' ' -f2- "$apt_dir/sources.list" | sed 's/^\[[^]]*\] //' | paste -sd, -)"
apt-get "${APT[@]}" -qq update >&2
(cd "$WORK" && apt-get "${APT[@]}" -qq --download-only source "qt6-base=$host_version" >&2) ||
    die "apt-get source qt6-base=$host_version failed"
dsc=$(ls "$WORK"/qt6-base_*.dsc)
# Checks every file's size and hashes against the .dsc, then unpacks and
# applies Debian's patches. (The uploader's signature would need the
# Debian keyring; the hashes already come from the mirror's signed index.)
dpkg-source --no-copy -x "$dsc" "$WORK/qtbase" >"$WORK/source.log" 2>&1 || {
    cat "$WORK/source.log" >&2
    die "the qt6-base source does not match its .dsc"
}
rm -f "$WORK"/qt6-base_*

# --- configure, build, install ------------------------------------------------------
say "configuring Qt $upstream for mingw-w64 (key $key)"
# The install names the final folder, so Qt's files point to where it will
# live; it goes through a staging folder and is moved there when whole.
cmake -S "$WORK/qtbase" -B "$WORK/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$QT" \
    "${CONFIGURE[@]}" >"$WORK/configure.log" 2>&1 || {
    tail -n 40 "$WORK/configure.log" >&2
    die "configuring Qt failed"
}
say "building Qt with $JOBS jobs"
cmake --build "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 || {
    grep -B2 -A12 -m3 -E "error|FAILED" "$WORK/build.log" >&2 || tail -n 40 "$WORK/build.log" >&2
    die "building Qt failed"
}
DESTDIR="$WORK/stage" cmake --install "$WORK/build" >"$WORK/install.log" 2>&1 || {
    tail -n 20 "$WORK/install.log" >&2
    die "installing Qt failed"
}
staged="$WORK/stage$QT"
[ -f "$staged/lib/cmake/Qt6/Qt6Config.cmake" ] || die "the installed Qt has no Qt6Config.cmake"

# The licences for the zip: Qt's own (the LGPL 3, which is the GPL 3 with
# additional permissions) and the notices of the third-party code that the
# build compiled in.
mkdir -p "$staged/licenses"
cp "$WORK/qtbase/LICENSES/LGPL-3.0-only.txt" "$WORK/qtbase/LICENSES/GPL-3.0-only.txt" "$staged/licenses/"
python3 "$SRC/scripts/qt-third-party.py" "$WORK/qtbase" "$WORK/build" "$staged/licenses/THIRD-PARTY-Qt.txt" ||
    die "collecting Qt's third-party notices failed"
{
    echo "source qt6-base $(basename "$dsc" .dsc | sed 's/^qt6-base_//')"
    echo "host $host_version"
    echo "$compiler" | sed 's/^/compiler /'
    echo "built in $(($(date +%s) - started)) s with $JOBS jobs"
    printf 'configure %s\n' "${CONFIGURE[@]}"
} >"$staged/brennwerk-qt.txt"
mv "$staged" "$QT"
say "Qt $upstream for Windows in $QT ($(du -sm "$QT" | cut -f1) MB, $(($(date +%s) - started)) s)"
echo "$QT"

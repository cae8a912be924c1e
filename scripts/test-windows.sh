#!/usr/bin/env bash
# `make test-windows`: cross-builds everything for 64-bit Windows that runs
# there (mingw-w64, warnings as errors): the core, the platform seam, the
# virtual chip model, brennwerk-cli, the window with a static Qt for Windows
# (scripts/build-qt-windows.sh builds it on first use and caches it), and the
# tests that need no pty, the window's Qt tests among them. Runs those tests
# under Wine in a private prefix (the window's offscreen), then
# brennwerk-cli.exe end to end against the Linux brennwerk-sim; last, the zip
# of `make package-windows` as a user gets it, in a fresh Wine prefix: the
# command line, then the window on a virtual display, with pictures of the
# screen in BUILD_WIN/window-shots.
#   scripts/test-windows.sh [BUILD_WIN] [BUILD_LINUX]   (build-win, build)
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
WIN="${1:-build-win}"
LIN="${2:-build}"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$WIN"
WIN="$(cd "$WIN" && pwd)"

bash "$SRC/scripts/install-deps.sh" windows
source "$SRC/scripts/windows-build.sh"

TOOLCHAIN="$SRC/cmake/mingw-w64-x86_64.cmake"
LAUNCHER=()
if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

# GoogleTest for mingw, from the sources Debian ships (package googletest).
GTEST="$WIN/gtest"
if [ ! -f "$GTEST/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "test-windows: building GoogleTest for mingw-w64"
    cmake -S /usr/src/googletest -B "$WIN/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$GTEST" -DBUILD_GMOCK=OFF \
        "${LAUNCHER[@]}" >/dev/null
    cmake --build "$WIN/googletest-build" -j "$JOBS" >/dev/null
    cmake --install "$WIN/googletest-build" >/dev/null
fi

win_qt
echo "test-windows: cross-building"
win_configure "$WIN" -DBRENNWERK_TESTS=ON -DGTest_DIR="$GTEST/lib/cmake/GTest"
cmake --build "$WIN" -j "$JOBS"

# The simulator runs on the Linux side.
if [ ! -x "$LIN/brennwerk-sim" ] || [ ! -f "$LIN/CMakeCache.txt" ]; then
    cmake -S "$SRC" -B "$LIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$LIN" -j "$JOBS" --target brennwerk-sim

source "$SRC/scripts/wine-prefix.sh"
trap wine_down EXIT
wine_up "$WIN"
echo "test-windows: unit tests under Wine"
(cd "$WIN" && ctest --output-on-failure -j "$JOBS")
wine_down
trap - EXIT

echo "test-windows: brennwerk-cli.exe end to end"
bash "$SRC/tests/windows/cli_e2e.sh" "$WIN" "$LIN"

echo "test-windows: the zip in a fresh Wine prefix"
bash "$SRC/scripts/package-windows.sh" "$WIN"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$WIN/CMakeCache.txt")
rm -rf "$WIN/window-shots"
bash "$SRC/tests/windows/zip_e2e.sh" "$WIN/brennwerk-$version-windows-x64.zip" "$LIN" "$WIN/window-shots"

# Sourced by the Windows build scripts (SRC names the source folder): a
# Windows build folder with the window, built against the static Qt for
# Windows that scripts/build-qt-windows.sh builds once and keeps in its cache.
#   win_qt                               sets WIN_QT to that Qt's folder
#   win_configure BUILD_WIN [OPTIONS...] configures BUILD_WIN with it
# Qt's toolchain file finds that Qt and chains the project's own
# (cmake/mingw-w64-x86_64.cmake); the host's Qt runs moc, rcc and uic. A
# folder configured before with another toolchain (an older Qt, or none) is
# configured afresh; its GoogleTest and Wine prefix stay.

win_qt() {
    [ -z "${WIN_QT:-}" ] || return 0
    WIN_QT=$(bash "$SRC/scripts/build-qt-windows.sh" | tail -n 1)
    [ -f "$WIN_QT/lib/cmake/Qt6/qt.toolchain.cmake" ] || {
        echo "windows-build: no Qt for Windows" >&2
        return 1
    }
}

# The toolchain file a build folder was configured with; empty when none.
win_toolchain_of() {
    [ ! -f "$1/CMakeCache.txt" ] || sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$1/CMakeCache.txt"
}

win_configure() {
    local win=$1
    shift
    win_qt || return 1
    local toolchain="$WIN_QT/lib/cmake/Qt6/qt.toolchain.cmake"
    if [ -f "$win/CMakeCache.txt" ] && [ "$(win_toolchain_of "$win")" != "$toolchain" ]; then
        echo "windows-build: $win was configured with another toolchain; configuring it afresh"
        rm -rf "$win/CMakeCache.txt" "$win/CMakeFiles"
    fi
    local launcher=()
    if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S "$SRC" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_BUILD_TYPE=Release -DBRENNWERK_GUI=ON -DBRENNWERK_BENCH=OFF -DBRENNWERK_WERROR=ON \
        "${launcher[@]}" "$@" >/dev/null
}

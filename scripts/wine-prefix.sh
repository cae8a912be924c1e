# Sourced by the Windows test and bench scripts: a private Wine prefix in the
# Windows build folder, and a Wine server that lives for the whole run (one
# per run instead of one per program start), stopped again at the end.
#   wine_up BUILD_WIN    creates or updates the prefix, starts the server
#   wine_down            stops the server and every Wine process of the prefix

wine_up() {
    export WINEPREFIX="$1/wineprefix" WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    mkdir -p "$WINEPREFIX"
    WINE_LOG="$1/wine.log"
    # The server keeps the standard streams of whoever starts it; give it a
    # log file, so that nothing it prints ends up in a test's output.
    (unset DISPLAY WAYLAND_DISPLAY; LC_ALL=C.UTF-8 timeout 60 wineserver -p >>"$WINE_LOG" 2>&1 || true)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine: creating the prefix (once per build folder)"
    fi
    # wineboot also brings an existing prefix up to date after a Wine update.
    (unset DISPLAY WAYLAND_DISPLAY; LC_ALL=C.UTF-8 timeout 300 wineboot --init >>"$WINE_LOG" 2>&1) || {
        echo "wine: wineboot failed, see $WINE_LOG" >&2
        return 1
    }
}

wine_down() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    timeout 60 wineserver -k >>"${WINE_LOG:-/dev/null}" 2>&1 || true
    timeout 60 wineserver -w >>"${WINE_LOG:-/dev/null}" 2>&1 || true
    # The server leaves its folder (TMPDIR/wine-XXXXXX/server-<dev>-<inode>
    # of the prefix, holding the lock) behind when it ends: remove this
    # prefix's, so that a test run leaves the temporary folder as it was.
    local id dir
    id=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 0
    # shellcheck disable=SC2086  # two numbers, split on purpose
    id=$(printf 'server-%x-%x' $id)
    for dir in "${TMPDIR:-/tmp}"/wine-*/"$id"; do
        [ -d "$dir" ] || continue
        rm -rf "$dir"
        rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
}

#!/usr/bin/env bash
# Runs a Windows program under Wine, in the prefix named by WINEPREFIX (the
# Windows build folder's own), without a display, and never for longer than
# WINE_RUN_TIMEOUT seconds (default 600), so that nothing can hang a test run.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private Wine prefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
exec timeout -k 10 "${WINE_RUN_TIMEOUT:-600}" wine "$@"

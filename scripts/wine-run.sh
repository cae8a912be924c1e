#!/usr/bin/env bash
# Runs a Windows program under Wine, in the prefix named by WINEPREFIX (the
# Windows build folder's own), without a display, and never for longer than
# WINE_RUN_TIMEOUT seconds (default 600), so that nothing can hang a test run.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private Wine prefix}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine converts arguments and file names with the locale's character set:
# UTF-8, whatever the caller's locale is.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
exec timeout -k 10 "${WINE_RUN_TIMEOUT:-600}" wine "$@"

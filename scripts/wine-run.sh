#!/usr/bin/env bash
# Runs a Windows program under Wine, in the prefix named by WINEPREFIX (the
# Windows build folder's own), without a display unless WINE_RUN_DISPLAY
# names one, and never for longer than WINE_RUN_TIMEOUT seconds (default
# 600), so that nothing can hang a test run.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the private Wine prefix}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine converts arguments and file names with the locale's character set:
# UTF-8, whatever the caller's locale is.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
[ -z "${WINE_RUN_DISPLAY:-}" ] || export DISPLAY="$WINE_RUN_DISPLAY"
# Wine hands no QT_ variable to a Windows program (they are meant for the
# host's Qt), except under the name WINEQT_...: so those of the caller reach
# the program. Qt's messages and test results go to stderr and stdout, not
# to the debugger that a Windows program without a console would use.
export QT_FORCE_STDERR_LOGGING=1
for name in $(compgen -e); do
    case "$name" in QT_*) export "WINE$name=${!name}" ;; esac
done
exec timeout -k 10 "${WINE_RUN_TIMEOUT:-600}" wine "$@"

#!/usr/bin/env bash
# brennwerk-cli.exe under Wine against the Linux virtual chip: a Wine COM
# port is mapped to the simulator's pty, and each command of the table runs
# with its expected exit code, a text its output must hold, and an upper
# bound on its time (generous, but far below what a program that polls the
# port with Sleep(1) would take on Windows).
#   tests/windows/cli_e2e.sh BUILD_WIN BUILD_LINUX
set -euo pipefail
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
WIN="$(cd "$1" && pwd)"
LIN="$(cd "$2" && pwd)"
source "$SRC/scripts/wine-prefix.sh"

WORK="$WIN/e2e"
rm -rf "$WORK"
mkdir -p "$WORK/Grüße"
SIM_PID=""
cleanup() {
    # Wine first: it holds the pty open, and the simulator dumps and removes
    # its state only once it is asked to stop.
    wine_down
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
}
trap cleanup EXIT

# Fixtures are made on the Linux side: the sample firmware, once in a folder
# and under a name with umlauts (UTF-8 through the command line and the wide
# file API), and 128 KiB of pseudo-random bytes that fill the whole flash.
cp "$SRC/data/sample/blink-f103.hex" "$WORK/Grüße/blink-ä.hex"
cp "$SRC/data/sample/blink-f103.bin" "$WORK/Grüße/blink-ä.bin"
python3 - "$WORK" <<'PY'
import random, sys
rnd = random.Random(15)
data = bytes(rnd.getrandbits(8) for _ in range(128 * 1024))
open(sys.argv[1] + "/full.bin", "wb").write(data)
bad = bytearray(data)
bad[0x1F000] ^= 0x01
open(sys.argv[1] + "/full-other.bin", "wb").write(bytes(bad))
PY

wine_up "$WIN"

"$LIN/brennwerk-sim" --no-delays --flash-size 128K --page-size 1K --dump "$WORK/flash.bin" \
    >"$WORK/sim.out" 2>"$WORK/sim.err" &
SIM_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/sim.out" ] && break
    sleep 0.1
done
PTY="$(head -n1 "$WORK/sim.out")"
case "$PTY" in /dev/pts/*) ;; *) echo "simulator did not start: $(cat "$WORK/sim.err")" >&2; exit 1 ;; esac
ln -sfn "$PTY" "$WINEPREFIX/dosdevices/com5"
# A port number of 10 and more is opened as \\.\COM<n>: the same chip as COM 12.
ln -sfn "$PTY" "$WINEPREFIX/dosdevices/com12"

passed=0
failed=0
# name | exit code | seconds at most | text the output holds | arguments
while IFS='|' read -r name code limit text args; do
    [ -z "$name" ] && continue
    case "$name" in \#*) continue ;; esac
    out="$WORK/out.txt"
    start=$(date +%s.%N)
    set +e
    (cd "$WIN" && WINE_RUN_TIMEOUT=120 "$SRC/scripts/wine-run.sh" ./brennwerk-cli.exe --quiet $args) >"$out" 2>&1
    got=$?
    set -e
    took=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$start" "$(date +%s.%N)")
    why=""
    [ "$got" = "$code" ] || why="exit code $got, expected $code"
    grep -qF -- "$text" "$out" || why="${why:+$why; }no \"$text\" in the output"
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) <= float(sys.argv[2]) else 1)" "$took" "$limit" ||
        why="${why:+$why; }took ${took} s, more than ${limit} s"
    if [ -z "$why" ]; then
        echo "ok   $name (${took} s)"
        passed=$((passed + 1))
    else
        echo "FAIL $name: $why"
        sed 's/^/     | /' "$out"
        failed=$((failed + 1))
    fi
done <<'TABLE'
# Wine starts in one to three seconds; the bounds leave room for a busy machine.
open port|0|20|COM 5 (COM5): offen|--port 5 --baud 115200 open
open a port with no device|4|20|kein Zugriff|--port 7 --baud 115200 open
info|0|20|Chip ID: 0410|--port 5 --baud 115200 info
info through \\.\COM12|0|20|Opts:22 00 00|--port 12 --baud 115200 info
no chip on the port|4|30|Bootlader reagiert nicht|--port 7 --baud 115200 info
a device named for an empty port|0|20|Chip ID: 0410|--port 7 --device \\.\COM12 --baud 115200 info
erase|0|20|OK, Chip ist gelöscht|--port 5 --baud 115200 erase 0
blank check of a blank 128 KiB flash|0|25|Chip ist leer bis $00020000|--port 5 --baud 115200 --fleng 1FFFF blank
program .bin from a folder with umlauts|0|20|..ende, programmiert bis 0000004F|--port 5 --baud 115200 program e2e/Grüße/blink-ä.bin
verify the same firmware as .hex|0|20|..ende, verifiziert bis $0000004F|--port 5 --baud 115200 verify e2e/Grüße/blink-ä.hex
blank check finds the firmware|6|20|Chip nicht leer bei $00000000|--port 5 --baud 115200 --fleng 1FFFF blank
erase again|0|20|OK, Chip ist gelöscht|--port 5 --baud 115200 erase 0
program .hex|0|20|..ende, programmiert bis 0000004F|--port 5 --baud 115200 program e2e/Grüße/blink-ä.hex
verify .bin|0|20|..ende, verifiziert bis $0000004F|--port 5 --baud 115200 verify e2e/Grüße/blink-ä.bin
missing file|3|20|keine Datei|--port 5 --baud 115200 program e2e/Grüße/fehlt.hex
full flash: erase, program, verify|0|40|..ende, verifiziert bis $0001FFFF|--port 5 --baud 115200 --fleng 1FFFF auto e2e/full.bin
verify of the full flash|0|25|..ende, verifiziert bis $0001FFFF|--port 5 --baud 115200 --fleng 1FFFF verify e2e/full.bin
verify finds one flipped bit|6|25|Fehler bei 0001F000|--port 5 --baud 115200 --fleng 1FFFF verify e2e/full-other.bin
TABLE

echo "windows-e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

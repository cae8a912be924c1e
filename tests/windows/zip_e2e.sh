#!/usr/bin/env bash
# The Windows archive as a user gets it: `make package-windows`'s zip,
# unpacked into a fresh folder and run in a fresh Wine prefix, where nothing
# of the build is around. It must hold exactly the program, the target list,
# the README and the licence; `brennwerk-cli.exe --version` must name the
# project's version, and one job (info, then auto with the sample firmware)
# must run against the Linux virtual chip, whose flash then holds the
# sample.
#   tests/windows/zip_e2e.sh ZIP BUILD_LINUX
set -euo pipefail
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
ZIP="$(realpath "$1")"
LIN="$(cd "$2" && pwd)"
source "$SRC/scripts/wine-prefix.sh"

T=$(mktemp -d "${TMPDIR:-/tmp}/bw-zip-XXXXXX")
SIM_PID=""
cleanup() {
    wine_down
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$T"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ ! -s "$T/sim.err" ] || sed 's/^/     sim | /' "$T/sim.err" >&2
    exit 1
}

# --- what the archive holds ------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$LIN/CMakeCache.txt")
top=brennwerk-$version
listing=$(python3 - "$ZIP" "$T/Downloads" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.extractall(sys.argv[2])
    print("\n".join(sorted(i.filename for i in z.infolist() if not i.is_dir())))
PY
)
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.md" "$top/brennwerk-cli.exe" "$top/chipregs.cfi" "$top/families.cfi" "$top/targets.cfi")
[ "$listing" = "$expected" ] || fail "the archive holds: $listing"
dir=$T/Downloads/$top
grep -q "MIT License" "$dir/LICENSE.txt" || fail "LICENSE.txt lacks the licence"
echo "ok   the archive holds the program, targets.cfi, chipregs.cfi, families.cfi, README.md and LICENSE.txt"

# --- a fresh prefix ----------------------------------------------------------------------
wine_up "$T"
run() { (cd "$dir" && WINE_RUN_TIMEOUT=120 "$SRC/scripts/wine-run.sh" ./brennwerk-cli.exe "$@"); }

got=$(run --version | tr -d '\r')
[ "$got" = "brennwerk-cli $version" ] || fail "--version printed '$got'"
echo "ok   brennwerk-cli.exe --version: $got"

"$LIN/brennwerk-sim" --verbose --no-delays --pid 0x414 --flash-size 512K --page-size 2K --dump "$T/flash.bin" \
    >"$T/sim.out" 2>"$T/sim.err" &
SIM_PID=$!
for _ in $(seq 100); do
    [ -s "$T/sim.out" ] && break
    sleep 0.1
done
PTY="$(head -n1 "$T/sim.out")"
case "$PTY" in /dev/pts/*) ;; *) fail "simulator did not start: $(cat "$T/sim.err")" ;; esac
ln -sfn "$PTY" "$WINEPREFIX/dosdevices/com3"
cp "$SRC/data/sample/blink-f103.hex" "$T/Downloads/blink.hex"

# The chip type comes from the archive's targets.cfi.
code=0
out=$(run --port 3 --baud 115200 info 2>&1) || code=$?
[ $code = 0 ] || fail "info: exit code $code: $out"
grep -qF "STM32F103xE High-density" <<<"$out" || fail "info names no chip type from targets.cfi: $out"
echo "ok   info through COM 3 finds the chip in the archive's targets.cfi"
out=$(run --port 3 --baud 115200 --quiet auto ../blink.hex 2>&1) || code=$?
[ $code = 0 ] || fail "auto: exit code $code: $out"
grep -qF '..ende, verifiziert bis $0000004F' <<<"$out" || fail "auto: $out"

# The simulator writes its flash as it stops; Wine lets go of the pty first.
wine_down
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
cmp -n 80 "$T/flash.bin" "$SRC/data/sample/blink-f103.bin" || fail "the chip's flash does not hold the sample"
echo "ok   auto programs and verifies the sample; the chip's flash holds it"

#!/usr/bin/env bash
# The Windows archive as a user gets it: `make package-windows`'s zip,
# unpacked into a fresh folder and run in a fresh Wine prefix, where nothing
# of the build is around. It must hold exactly the two programs (the window a
# Windows GUI program, both with the project's version in their version
# resource), the target, register and family lists, the README and the
# licence; `brennwerk-cli.exe --version` must name the project's version, and
# one job (info, then auto with the sample firmware) must run against the
# Linux virtual chip, whose flash then holds the sample. Then the window from the
# same folder, on a virtual display: its first start, its chip test and AUTO
# (tests/windows/window_e2e.py) and its terminal, with pictures of the
# screen in SHOTS.
#   tests/windows/zip_e2e.sh ZIP BUILD_LINUX [SHOTS]
set -euo pipefail
SRC="$(cd "$(dirname "$0")/../.." && pwd)"
ZIP="$(realpath "$1")"
LIN="$(cd "$2" && pwd)"
SHOTS="${3:-}"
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
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/brennwerk-cli.exe" "$top/brennwerk.exe" \
    "$top/chipregs.cfi" "$top/families.cfi" "$top/targets.cfi")
[ "$listing" = "$expected" ] || fail "the archive holds: $listing"
dir=$T/Downloads/$top
for licence in "MIT License" "GNU LESSER GENERAL PUBLIC LICENSE" "Version 3, 29 June 2007" "FreeType" "zlib"; do
    grep -q "$licence" "$dir/LICENSE.txt" || fail "LICENSE.txt lacks \"$licence\""
done
grep -q "^Version $version\.\s*$" "$dir/README.txt" || fail "README.txt does not name version $version"
subsystem() { x86_64-w64-mingw32-objdump -p "$dir/$1" | sed -n 's/^Subsystem\s*[0-9a-f]*\s*//p'; }
[ "$(subsystem brennwerk.exe)" = "(Windows GUI)" ] || fail "brennwerk.exe is $(subsystem brennwerk.exe)"
[ "$(subsystem brennwerk-cli.exe)" = "(Windows CUI)" ] || fail "brennwerk-cli.exe is $(subsystem brennwerk-cli.exe)"
for exe in brennwerk.exe brennwerk-cli.exe; do
    python3 - "$dir/$exe" "$version" <<'PY' || fail "$exe has no version resource of $version"
import sys
data = open(sys.argv[1], "rb").read()
want = ("FileVersion\0\0" + sys.argv[2] + "\0").encode("utf-16-le")
sys.exit(0 if want in data else 1)
PY
done
echo "ok   the archive holds both programs, targets.cfi, chipregs.cfi, families.cfi, README.txt and LICENSE.txt"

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
# COM 5: Wine keeps COM 1 to COM 4 for the machine's own serial ports.
ln -sfn "$PTY" "$WINEPREFIX/dosdevices/com5"
cp "$SRC/data/sample/blink-f103.hex" "$T/Downloads/blink.hex"

# The chip type comes from the archive's targets.cfi.
code=0
out=$(run --port 5 --baud 115200 info 2>&1) || code=$?
[ $code = 0 ] || fail "info: exit code $code: $out"
grep -qF "STM32F103xE High-density" <<<"$out" || fail "info names no chip type from targets.cfi: $out"
echo "ok   info through COM 5 finds the chip in the archive's targets.cfi"
out=$(run --port 5 --baud 115200 --quiet auto ../blink.hex 2>&1) || code=$?
[ $code = 0 ] || fail "auto: exit code $code: $out"
grep -qF '..ende, verifiziert bis $0000004F' <<<"$out" || fail "auto: $out"

# The simulator writes its flash as it stops; Wine lets go of the pty first.
wine_down
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
cmp -n 80 "$T/flash.bin" "$SRC/data/sample/blink-f103.bin" || fail "the chip's flash does not hold the sample"
echo "ok   auto programs and verifies the sample; the chip's flash holds it"

# --- the window -------------------------------------------------------------------
[ -n "$SHOTS" ] || SHOTS=$T/shots
wine_up "$T"
code=0
/usr/bin/python3 "$SRC/tests/windows/window_e2e.py" --dir "$dir" --sim "$LIN/brennwerk-sim" --shots "$SHOTS" ||
    code=$?
[ $code = 0 ] || [ $code = 77 ] || fail "the window from the archive (pictures in $SHOTS)"

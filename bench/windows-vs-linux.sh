#!/usr/bin/env bash
# brennwerk-cli.exe under Wine against the native brennwerk-cli, the same
# commands against the same brennwerk-sim, in the same run: wall-clock time
# of each command end to end (Wine's start included) and the ratio.
#   bench/windows-vs-linux.sh [Linux build, default build] [Windows build, default build-win] [runs, default 3]
# Two settings: paced at 115200 baud with the simulator's datasheet flash
# timings (what a user with a board sees), and unpaced without delays,
# where only each side's overhead per exchange counts. The Windows build
# comes from `make test-windows`; without it the bench says so and skips.
# Each figure is the median of the runs, Linux and Wine alternating. The
# first row is a program start alone (--help into a file): what Wine adds
# to every command whatever it does.
# Figures are reported, not enforced: timing on a shared machine is noisy.
source "$(dirname "$0")/prologue.sh" "$@"
LIN=$BUILD
WIN=$(cd "${2:-$ROOT/build-win}" 2>/dev/null && pwd) || WIN=""
RUNS=${3:-3}
if [ -z "$WIN" ] || [ ! -f "$WIN/brennwerk-cli.exe" ]; then
  echo "skipped: no Windows build (make test-windows builds build-win)"
  exit 0
fi
need_programs "$SIM" "$CLI"
source "$ROOT/scripts/wine-prefix.sh"

COM=57
SIM_PID=""
bench_cleanup() {
  wine_down
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
}
bench_scratch winbench

python3 -c "import random,sys; r=random.Random(5); open(sys.argv[1],'wb').write(bytes(r.getrandbits(8) for _ in range(65536)))" "$TMP/image.bin"
# Wine reaches the file through its Z: drive.
IMAGE_WIN="Z:${TMP//\//\\}\\image.bin"

wine_up "$WIN"

start_sim() {
  if [ -n "$SIM_PID" ]; then kill "$SIM_PID" 2>/dev/null || true; wait "$SIM_PID" 2>/dev/null || true; fi
  "$LIN/brennwerk-sim" --link-com "$COM" --flash-size 64K "$@" >"$TMP/sim.out" 2>"$TMP/sim.err" &
  SIM_PID=$!
  for _ in $(seq 100); do [ -s "$TMP/sim.out" ] && break; sleep 0.1; done
  ln -sfn "$(head -n1 "$TMP/sim.out")" "$WINEPREFIX/dosdevices/com$COM"
}

# Seconds one command takes, end to end; fails when the command fails.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  timeout 600 "$@" >"$TMP/out.txt" 2>&1 || { echo "failed: $*" >&2; cat "$TMP/out.txt" >&2; return 1; }
  t1=$(date +%s.%N)
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$t0" "$t1"
}

run_table() {
  local label=$1
  printf '%-44s %9s %9s %7s\n' "$label" "Linux s" "Wine s" "ratio"
  while IFS='|' read -r name args; do
    local opts="--quiet --port $COM --baud 115200 --fleng FFFF"
    [ "$args" = "--help" ] && opts=""
    local lins=() wins=() lin win
    for _ in $(seq "$RUNS"); do
      lins+=("$(timed "$LIN/brennwerk-cli" $opts ${args//IMAGE/$TMP/image.bin})")
      wins+=("$(cd "$WIN" && timed "$ROOT/scripts/wine-run.sh" ./brennwerk-cli.exe $opts ${args//IMAGE/$IMAGE_WIN})")
    done
    lin=$(printf '%.2f' "$(median "${lins[@]}")")
    win=$(printf '%.2f' "$(median "${wins[@]}")")
    printf '%-44s %9s %9s %7s\n' "$name" "$lin" "$win" \
      "$(python3 -c "import sys; print(f'{float(sys.argv[2]) / max(float(sys.argv[1]), 0.01):.2f}')" "$lin" "$win")"
  done <<'CMDS'
program start alone (--help)|--help
info|info
erase, program, verify 64 KiB (auto)|auto IMAGE
verify 64 KiB|verify IMAGE
erase|erase 0
blank check 64 KiB|blank
CMDS
}

start_sim --pace 115200
echo "median of $RUNS runs each"
run_table "paced 115200 Bd, datasheet timings"
echo
start_sim --no-delays
run_table "unpaced, no chip delays"

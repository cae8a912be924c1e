#!/usr/bin/env bash
# Program + verify of a 64 KiB image with brennwerk-cli against brennwerk-sim,
# once over a pseudo-terminal and once over RFC 2217 on loopback, in the same
# run, alternating: the ratio RFC 2217 / pty is what the network path costs.
# First with the line paced at 115200 baud and the simulator's realistic
# flash timings (what a board costs; target ratio <= 1.05), then unpaced with
# no chip delays (only the hosts' overhead counts; for information).
#   bench/rfc2217-vs-pty.sh [build folder, default build] [runs per case, default 3]
# Every step has a time-out; simulators and files go away on exit.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd) || { echo "no build folder ${1:-$ROOT/build}" >&2; exit 1; }
RUNS=${2:-3}
SIM="$BUILD/brennwerk-sim"
CLI="$BUILD/brennwerk-cli"
BAUD=115200
COM=62
IMAGE_SIZE=65536

for exe in "$SIM" "$CLI"; do
  [ -x "$exe" ] || { echo "missing $exe (build brennwerk-sim and brennwerk-cli)" >&2; exit 1; }
done

TMP=$(mktemp -d "${TMPDIR:-/tmp}/brennwerk-bench2217.XXXXXX")
SIM_PID=""
stop_sim() {
  [ -n "$SIM_PID" ] || return 0
  kill -TERM "$SIM_PID" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$SIM_PID" 2>/dev/null || true
  wait "$SIM_PID" 2>/dev/null || true
  SIM_PID=""
}
trap 'stop_sim; rm -rf "$TMP"' EXIT
trap 'exit 130' INT TERM HUP

# The copy finds ports/COM<n> in the temporary folder, and no other.
cp "$CLI" "$TMP/brennwerk-cli"
head -c $((IMAGE_SIZE - 1)) /dev/urandom >"$TMP/image.bin"
printf '\132' >>"$TMP/image.bin"

PACED=(--pace "$BAUD")  # realistic timings are the simulator's default
UNPACED=(--pace 0 --no-delays)

# mode (pty|rfc2217), simulator options...; prints the seconds of program + verify.
one_run() {
  local mode=$1
  shift
  local lines=(--reset 0 --boot 0) serve=()
  if [ "$mode" = rfc2217 ]; then
    serve=(--rfc2217 0)
    lines=(--reset 1 --boot 4)  # the simulator's default wiring
  fi
  : >"$TMP/sim.out"
  timeout -k 5 600 "$SIM" "${serve[@]}" "$@" --link-com "$COM" --link-dir "$TMP" \
    --dump "$TMP/flash.bin" >"$TMP/sim.out" 2>"$TMP/sim.err" &
  SIM_PID=$!
  for _ in $(seq 100); do
    [ -s "$TMP/sim.out" ] && break
    sleep 0.05
  done
  [ -s "$TMP/sim.out" ] || { echo "brennwerk-sim did not start:" >&2; cat "$TMP/sim.err" >&2; exit 1; }
  local cli=("$TMP/brennwerk-cli" --port "$COM" --baud "$BAUD" "${lines[@]}" --quiet)
  timeout 300 "${cli[@]}" erase 0 >"$TMP/cli.log" 2>&1 || { cat "$TMP/cli.log" >&2; exit 1; }
  local t0 t1
  t0=$(date +%s.%N)
  timeout 300 "${cli[@]}" program "$TMP/image.bin" >>"$TMP/cli.log" 2>&1 &&
    timeout 300 "${cli[@]}" verify "$TMP/image.bin" >>"$TMP/cli.log" 2>&1 ||
    { echo "$mode run failed:" >&2; cat "$TMP/cli.log" >&2; exit 1; }
  t1=$(date +%s.%N)
  stop_sim
  cmp -s -n "$IMAGE_SIZE" "$TMP/image.bin" "$TMP/flash.bin" ||
    { echo "$mode: the simulator's flash does not hold the image" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench_case() {  # label, simulator options...
  local label=$1
  shift
  : >"$TMP/pty.t"
  : >"$TMP/net.t"
  for _ in $(seq "$RUNS"); do
    one_run pty "$@" >>"$TMP/pty.t"
    one_run rfc2217 "$@" >>"$TMP/net.t"
  done
  local p n
  p=$(median <"$TMP/pty.t")
  n=$(median <"$TMP/net.t")
  awk -v l="$label" -v p="$p" -v n="$n" -v r="$RUNS" \
    'BEGIN { printf "%-34s pty %7.3f s   rfc2217 %7.3f s   ratio %.3f  (median of %d)\n", l, p, n, n / p, r }'
}

echo "program + verify 64 KiB, brennwerk-cli, RFC 2217 over loopback against a pty"
bench_case "paced 115200 Bd, realistic chip" "${PACED[@]}"
bench_case "unpaced, no chip delays" "${UNPACED[@]}"

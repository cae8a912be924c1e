#!/usr/bin/env bash
# `brennwerk-cli auto --crc` against `brennwerk-cli auto` (read-back verify)
# on a 64 KiB random image, over a pty to brennwerk-sim paced at 115200 baud
# with its default (datasheet) chip timings and Get Checksum listed. Each run
# gets a fresh simulator whose flash must hold the image afterwards. Prints
# the verify times the program reports, the whole runs' wall times, and the
# ratios.
#   bench/crc-vs-readback.sh [build folder, default build] [runs each, default 2]
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-2}
BAUD=115200
COM=63
IMAGE_SIZE=65536
need_programs "$SIM" "$CLI"

SIM_PID=""
stop_sim() {
  stop_pid "$SIM_PID"
  SIM_PID=""
}
bench_cleanup() { stop_sim; }
bench_scratch bench

# The copy finds the simulator's ports/COM<n> link beside it, and no default.cfp.
cp "$CLI" "$TMP/brennwerk-cli"
random_image "$TMP/image.bin" "$IMAGE_SIZE"

# One run: fresh simulator, auto with the given options; prints
# "<verify ms> <wall ms>" and checks the flash.
run() {
  rm -f "$TMP/flash.bin"
  : >"$TMP/sim.out"
  timeout -k 5 300 "$SIM" --pace "$BAUD" --get-checksum --link-com "$COM" --link-dir "$TMP" \
    --dump "$TMP/flash.bin" >"$TMP/sim.out" 2>"$TMP/sim.err" &
  SIM_PID=$!
  for _ in $(seq 100); do
    [ -n "$(head -n 1 "$TMP/sim.out")" ] && break
    sleep 0.05
  done
  local t0 t1 out
  t0=$(date +%s%N)
  out=$(timeout 120 "$TMP/brennwerk-cli" --port "$COM" --baud "$BAUD" --reset 0 --boot 0 --quiet \
          auto "$@" "$TMP/image.bin" 2>"$TMP/cli.err") || { echo "run failed: $out" >&2; cat "$TMP/cli.err" >&2; return 1; }
  t1=$(date +%s%N)
  stop_sim
  cmp -s -n "$IMAGE_SIZE" "$TMP/image.bin" "$TMP/flash.bin" || { echo "flash does not hold the image" >&2; return 1; }
  # "programmiert in P ms, ..ende, verifiziert bis $0000FFFF[ per CRC X] in V ms"
  local verify
  verify=$(sed -n 's/.* in \([0-9]*\) ms$/\1/p' <<<"$out")
  [ -n "$verify" ] || { echo "no verify time in: $out" >&2; return 1; }
  echo "$verify $(( (t1 - t0) / 1000000 ))"
}

crc_v=(); crc_w=(); plain_v=(); plain_w=()
for i in $(seq "$RUNS"); do
  read -r v w < <(run --crc) || exit 1
  crc_v+=("$v"); crc_w+=("$w")
  read -r v w < <(run) || exit 1
  plain_v+=("$v"); plain_w+=("$w")
done
cv=$(median "${crc_v[@]}"); cw=$(median "${crc_w[@]}")
pv=$(median "${plain_v[@]}"); pw=$(median "${plain_w[@]}")
echo "64 KiB, paced at $BAUD baud, median of $RUNS runs each"
printf '  %-24s verify %6s ms   whole run %6s ms\n' "auto --crc" "$cv" "$cw" "auto (read back)" "$pv" "$pw"
awk -v cv="$cv" -v pv="$pv" -v cw="$cw" -v pw="$pw" 'BEGIN {
  printf "  verify: --crc takes %.4f of the read-back (%.0fx faster)\n", (cv > 0 ? cv : 1) / pv, pv / (cv > 0 ? cv : 1)
  printf "  whole run: %.3f\n", cw / pw
}'

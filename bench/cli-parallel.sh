#!/usr/bin/env bash
# Several boards at once: `brennwerk-cli --ports 1,2,3,4 auto` against four
# simulators paced at 115200 baud with their realistic flash timings, and
# the same job on one board alone, in the same run. The ratio four/one says
# whether the runs overlap (about 1) or queue up (about 4).
#   bench/cli-parallel.sh [build folder, default build] [image KiB, default 16]
# The simulators, links and files go away on exit, Ctrl-C included. Exit
# status 0 when every run programmed and verified the image.
source "$(dirname "$0")/prologue.sh" "$@"
KIB=${2:-16}
BAUD=115200
BOARDS=4
need_programs "$SIM" "$CLI"

SIM_PIDS=()
stop_sims() {
  for pid in "${SIM_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${SIM_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  SIM_PIDS=()
}
bench_cleanup() { stop_sims; }
bench_scratch parallel

# The copy finds the simulators' ports/COM<n> links in its own folder.
cp "$CLI" "$TMP/brennwerk-cli"
random_image "$TMP/image.bin" $((KIB * 1024))

# Fresh simulators on COM 1..n, each in its bootloader from power-on.
start_sims() {
  stop_sims
  for n in $(seq "$1"); do
    timeout -k 5 600 "$SIM" --link-com "$n" --link-dir "$TMP" --pace "$BAUD" \
      >"$TMP/sim$n.out" 2>"$TMP/sim$n.err" &
    SIM_PIDS+=($!)
  done
  for n in $(seq "$1"); do
    for _ in $(seq 100); do
      [ -s "$TMP/sim$n.out" ] && [ -e "$TMP/ports/COM$n" ] && break
      sleep 0.05
    done
    [ -e "$TMP/ports/COM$n" ] || { echo "simulator $n did not start" >&2; cat "$TMP/sim$n.err" >&2; exit 1; }
  done
}

# Runs the CLI with the common settings; prints the wall time in seconds.
run_timed() {
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  timeout 600 "$TMP/brennwerk-cli" --baud "$BAUD" --reset 0 --boot 0 --fleng 20000 --quiet "$@" \
    >"$TMP/out.txt" 2>"$TMP/err.txt" || rc=$?
  t1=$(date +%s.%N)
  if [ "$rc" -ne 0 ]; then
    echo "brennwerk-cli $* failed with exit code $rc:" >&2
    cat "$TMP/out.txt" "$TMP/err.txt" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

start_sims 1
ONE=$(run_timed --port 1 auto "$TMP/image.bin")
echo "one board:   ${ONE} s  ($(cat "$TMP/out.txt"))"

start_sims "$BOARDS"
PORTS=$(seq -s, "$BOARDS")
ALL=$(run_timed --ports "$PORTS" auto "$TMP/image.bin")
echo "$BOARDS boards:    ${ALL} s  (--ports $PORTS)"
sed 's/^/  /' "$TMP/out.txt"
stop_sims

awk -v one="$ONE" -v all="$ALL" -v n="$BOARDS" \
  'BEGIN { printf "ratio %d boards / one board: %.2f (1.00 = fully parallel, %d.00 = one after the other)\n", n, all / one, n }'

#!/usr/bin/env bash
# "Programmieren" and "Verifizieren" of a 400 KiB image through the window
# against brennwerk-cli doing the same on the same virtual chip: a pty to
# brennwerk-sim, paced at 115200 baud with its realistic flash timings, the
# same wiring codes on both legs. Runs alternate (cli, window, cli, ...) and
# the medians are compared; the window should stay within 1.1 x.
#   bench/window-vs-cli.sh [build folder, default build] [runs per leg, default 3]
# IMAGE_KIB sets another image size (default 400).
# The window runs on Qt's offscreen platform unless a display is set.
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-3}
JOB="$BUILD/bench_window_job"
[ -x "$JOB" ] || JOB="$BUILD/bench/bench_window_job"
COM=62
IMAGE_SIZE=$((${IMAGE_KIB:-400} * 1024))
need_programs "$SIM" "$CLI" "$JOB"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen

SIM_PID=""
bench_cleanup() { stop_pid "$SIM_PID"; }
bench_scratch wvc

random_image "$TMP/fw.bin" "$IMAGE_SIZE"
mkdir -p "$TMP/win"
printf 'COM     %d\r\nBAUD    115200\r\nRESET   0\r\nBOOT    0\r\nFLASH   134217728\r\nFLENG   524288\r\nAPSTART 0\r\nHEX     %s\r\n' \
  "$COM" "$TMP/fw.bin" >"$TMP/win/default.cfp"

"$SIM" --pace 115200 --flash-size 512K --page-size 2K --link-com "$COM" --link-dir "$TMP/win" \
  >"$TMP/sim.out" 2>"$TMP/sim.err" &
SIM_PID=$!
for _ in $(seq 50); do [ -e "$TMP/win/ports/COM$COM" ] && break; sleep 0.1; done
[ -e "$TMP/win/ports/COM$COM" ] || { echo "simulator did not start" >&2; cat "$TMP/sim.err" >&2; exit 1; }
PTY=$(head -1 "$TMP/sim.out")

ms() { date +%s%3N; }
cli() {  # program + verify by brennwerk-cli, one line "program_ms N verify_ms M"
  local t0 t1 t2
  t0=$(ms)
  timeout 600 "$CLI" --device "$PTY" --baud 115200 --reset 0 --boot 0 --flash 8000000 --fleng 80000 \
    --quiet program "$TMP/fw.bin" >"$TMP/cli.out" 2>&1 || { cat "$TMP/cli.out" >&2; exit 1; }
  t1=$(ms)
  timeout 600 "$CLI" --device "$PTY" --baud 115200 --reset 0 --boot 0 --flash 8000000 --fleng 80000 \
    --quiet verify "$TMP/fw.bin" >>"$TMP/cli.out" 2>&1 || { cat "$TMP/cli.out" >&2; exit 1; }
  t2=$(ms)
  echo "program_ms $((t1 - t0)) verify_ms $((t2 - t1))"
}
window() {
  timeout 600 "$JOB" "$TMP/win" >"$TMP/win.out" 2>&1 || { cat "$TMP/win.out" >&2; exit 1; }
  echo "program_ms $(awk '/^program_ms/{print $2}' "$TMP/win.out") verify_ms $(awk '/^verify_ms/{print $2}' "$TMP/win.out")"
}

: >"$TMP/results"
for i in $(seq "$RUNS"); do
  echo "cli $(cli)" | tee -a "$TMP/results"
  echo "window $(window)" | tee -a "$TMP/results"
done

python3 - "$TMP/results" <<'PY'
import statistics, sys
rows = {"cli": {"program_ms": [], "verify_ms": []}, "window": {"program_ms": [], "verify_ms": []}}
for line in open(sys.argv[1]):
    f = line.split()
    for k, v in zip(f[1::2], f[2::2]):
        rows[f[0]][k].append(int(v))
print("%-8s %12s %12s %8s" % ("", "cli ms", "window ms", "ratio"))
for k in ("program_ms", "verify_ms"):
    c, w = statistics.median(rows["cli"][k]), statistics.median(rows["window"][k])
    print("%-8s %12.0f %12.0f %8.3f" % (k[:-3], c, w, w / c))
PY

#!/usr/bin/env bash
# Erase + program + verify of a 64 KiB random image over a pseudo-terminal to
# brennwerk-sim, paced at 115200 baud with the simulator's realistic flash
# timings: brennwerk-cli against the physical limit of the line and against
# stm32flash doing the same work, in the same run. Then the same unpaced
# (no pacing, no chip delays), where only each host's overhead counts.
#   bench/program-vs-stm32flash.sh [build folder, default build] [unpaced runs, default 5]
# Every step has a time-out; the simulators, links and files go away on exit,
# Ctrl-C included. Exit status 0 when every run programmed the image
# correctly (the targets are reported, not enforced: timing is noisy).
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-5}
BAUD=115200
COM=61
IMAGE_SIZE=65536
need_programs "$SIM" "$CLI"
STM32FLASH=$(command -v stm32flash) || { echo "missing stm32flash (apt-get install stm32flash)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing python3" >&2; exit 1; }
command -v strace >/dev/null || { echo "missing strace (apt-get install strace)" >&2; exit 1; }

SIM_PID=""
TIMED_PID=""
# It writes its dump and leaves within milliseconds.
stop_sim() {
  stop_pid "$SIM_PID"
  SIM_PID=""
}
bench_cleanup() {
  if [ -n "$TIMED_PID" ]; then
    kill -TERM "$TIMED_PID" 2>/dev/null || true
    wait "$TIMED_PID" 2>/dev/null || true
  fi
  stop_sim
}
bench_scratch bench

# brennwerk-cli finds ports/COM<n> beside its own executable: a copy in the
# temporary folder reaches the simulator linked there and no other.
cp "$CLI" "$TMP/brennwerk-cli"

# Random data whose last byte is not 0xFF, so that the used length is the
# whole image for both programs.
random_image "$TMP/image.bin" "$IMAGE_SIZE"

# Runs a command with a time-out and appends "<label> <wall s> <cpu s>" to the
# results; its output goes to <log>. CPU is user + system of the command.
cat >"$TMP/timed.py" <<'PY'
import resource, signal, subprocess, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
label, limit, log, results, cmd = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]

def fail(why):
    tail = open(log, errors="replace").read().replace("\r", "\n").splitlines()[-15:]
    sys.exit("%s: %s\n%s" % (why, " ".join(cmd), "\n".join("  | " + l for l in tail)))

before = resource.getrusage(resource.RUSAGE_CHILDREN)
with open(log, "wb") as out:
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    try:
        rc = p.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        fail("timed out after %g s" % limit)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    wall = time.perf_counter() - t0
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
if rc != 0:
    fail("exit status %d" % rc)
with open(results, "a") as f:
    f.write("%s %.6f %.6f\n" % (label, wall, cpu))
PY
# In the background, so that a signal to this script is handled at once.
timed() {
  python3 "$TMP/timed.py" "$@" &
  TIMED_PID=$!
  local rc=0
  wait "$TIMED_PID" || rc=$?
  TIMED_PID=""
  return "$rc"
}

# The chip's timings are the simulator's defaults, read from its source and
# passed on explicitly, so the limit below and the simulator agree even with
# a stale build.
python3 - "$ROOT/sim/ChipModel.cpp" >"$TMP/timings" <<'PY'
import re, sys
src = open(sys.argv[1]).read()
body = re.search(r"ChipTimings ChipTimings::Realistic\(\)\s*\{(.*?)\n\}", src, re.S)
if not body:
    sys.exit("ChipTimings::Realistic() not found in " + sys.argv[1])
t = {}
for name, expr in re.findall(r"t\.(\w+)\s*=\s*([0-9 *+]+);", body.group(1)):
    t[name] = eval(expr, {"__builtins__": {}})
need = ("answerUs", "writeUsPer256", "massEraseUs", "pageEraseUs", "bootUs")
missing = [n for n in need if n not in t]
if missing:
    sys.exit("no default for %s in %s" % (", ".join(missing), sys.argv[1]))
for n in need:
    print(n, t[n])
PY
declare -A US
while read -r name value; do US[$name]=$value; done <"$TMP/timings"
ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
REALISTIC=(--pace "$BAUD" --boot-ms "$(ms "${US[bootUs]}")" --answer-ms "$(ms "${US[answerUs]}")"
           --write-ms "$(ms "${US[writeUsPer256]}")" --page-erase-ms "$(ms "${US[pageEraseUs]}")"
           --mass-erase-ms "$(ms "${US[massEraseUs]}")")
UNPACED=(--pace 0 --no-delays)

# Starts a fresh simulator with the given options; sets SIM_PID and SIM_PTY.
start_sim() {
  rm -f "$TMP/flash.bin"
  : >"$TMP/sim.out"
  # The simulator sits in the bootloader from power-on: a pty has no reset line.
  timeout -k 5 600 "$SIM" "$@" --dump "$TMP/flash.bin" >"$TMP/sim.out" 2>"$TMP/sim.err" &
  SIM_PID=$!
  SIM_PTY=""
  for _ in $(seq 100); do
    SIM_PTY=$(head -n 1 "$TMP/sim.out")
    [ -n "$SIM_PTY" ] && return 0
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "brennwerk-sim did not start:" >&2
  cat "$TMP/sim.err" >&2
  exit 1
}

# Stops the simulator and checks that its flash holds the image, erased beyond.
check_flash() {
  stop_sim
  local size
  size=$(stat -c %s "$TMP/flash.bin" 2>/dev/null || echo 0)
  if [ "$size" -lt "$IMAGE_SIZE" ] || ! cmp -s -n "$IMAGE_SIZE" "$TMP/image.bin" "$TMP/flash.bin" ||
     ! cmp -s -i "$IMAGE_SIZE:0" -n $((size - IMAGE_SIZE)) "$TMP/flash.bin" \
       <(head -c $((size - IMAGE_SIZE)) /dev/zero | tr '\0' '\377'); then
    echo "the simulator's flash does not hold the image after the run" >&2
    return 1
  fi
}

# With TRACE set to a file prefix, each program runs under strace -c, which
# counts its system calls into <prefix>.<n> (its time is then no measure).
# (Runs in a command substitution: the next free number comes from the files.)
TRACE=""
traced_prefix() {
  [ -n "$TRACE" ] || return 0
  local n=1
  while [ -e "$TRACE.$n" ]; do n=$((n + 1)); done
  echo "strace -f -c -o $TRACE.$n"
}

# Ours: one process, one connection: mass erase (mode 0), program, verify.
attempt_ours() {  # label, time-out, simulator options...
  local label=$1 limit=$2
  shift 2
  start_sim "$@" --link-com "$COM" --link-dir "$TMP"
  timed "$label" "$limit" "$TMP/ours.log" "$TMP/attempt" \
    $(traced_prefix) "$TMP/brennwerk-cli" --port "$COM" --baud "$BAUD" --reset 0 --boot 0 --quiet auto "$TMP/image.bin" ||
    return 1
  check_flash
}

# stm32flash erases the pages the image covers when it writes, one Erase
# command with 64 page numbers (64 x 20 ms); only -o gives the mass erase we
# do. So: -o, then the write with verify on the same connection (-c: the
# chip is still in the bootloader) and no erase (-e 0). -m 8n1 because a pty
# refuses parity and stm32flash gives up when its 8e1 does not stick; the
# simulator paces 11-bit frames for both programs all the same.
attempt_peer() {  # label, time-out, simulator options...
  local label=$1 limit=$2
  shift 2
  start_sim "$@"
  timed "$label-erase" "$limit" "$TMP/peer.log" "$TMP/attempt" \
    $(traced_prefix) "$STM32FLASH" -b "$BAUD" -m 8n1 -o "$SIM_PTY" || return 1
  timed "$label-write" "$limit" "$TMP/peer.log" "$TMP/attempt" \
    $(traced_prefix) "$STM32FLASH" -b "$BAUD" -m 8n1 -c -e 0 -w "$TMP/image.bin" -v "$SIM_PTY" || return 1
  check_flash
}

# A failed run (a protocol time-out on a machine busy with other work, say)
# is reported and repeated once; a second failure ends the benchmark.
measure() {  # ours|peer, label, time-out, simulator options...
  local who=$1 label=$2
  shift
  for try in 1 2; do
    : >"$TMP/attempt"
    [ -z "$TRACE" ] || rm -f "$TRACE".*  # only the counts of the run that passed
    if "attempt_$who" "$@"; then
      cat "$TMP/attempt" >>"$TMP/results"
      return 0
    fi
    stop_sim
    echo "$label: run $try failed (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    echo "$label" >>"$TMP/failures"
  done
  exit 1
}

: >"$TMP/results"
: >"$TMP/failures"
echo "erase + program + verify, 64 KiB random image, pty to brennwerk-sim" \
     "(load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores)"
echo "paced at $BAUD baud, one run each ..."
measure ours paced-ours 120 "${REALISTIC[@]}"
measure peer paced-peer 120 "${REALISTIC[@]}"
echo "unpaced, $RUNS runs each, alternating ..."
for _ in $(seq "$RUNS"); do
  measure ours unpaced-ours 60 "${UNPACED[@]}"
  measure peer unpaced-peer 60 "${UNPACED[@]}"
done
# System calls of the same jobs, counted by strace in runs of their own
# (tracing slows a program down; these runs are not timed).
echo "system calls, paced and unpaced, one run each under strace ..."
for mode in paced unpaced; do
  for who in ours peer; do
    TRACE="$TMP/trace-$mode-$who"
    if [ "$mode" = paced ]; then
      measure "$who" "strace-$mode-$who" 180 "${REALISTIC[@]}"
    else
      measure "$who" "strace-$mode-$who" 120 "${UNPACED[@]}"
    fi
    TRACE=""
  done
done

python3 - "$TMP/results" "$TMP/timings" "$BAUD" "$IMAGE_SIZE" "$TMP/failures" "$TMP" <<'PY'
import glob, os, statistics, sys
from collections import Counter, defaultdict

results, timings, baud, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
failures = Counter(line.strip() for line in open(sys.argv[5]) if line.strip())
us = {k: int(v) for k, v in (line.split() for line in open(timings))}
runs = defaultdict(list)
for line in open(results):
    label, wall, cpu = line.split()
    runs[label].append((float(wall), float(cpu)))

# Every step of the protocol waits for the chip's answer before the next, so
# the line's limit is the plain sum of the frames both ways (11 bits: 8E1)
# plus the chip's answer, write and erase times.
byte = 11 / baud
answer = us["answerUs"] * 1e-6
blocks = size // 256
sync = 2 * byte + answer                                   # 7F / ACK
erase = 6 * byte + 2 * answer + us["massEraseUs"] * 1e-6   # 43 BC / ACK / FF 00 / ACK
write = (265 + 3) * byte + 3 * answer + us["writeUsPer256"] * 1e-6  # 31 CE, addr, FF data sum
read = (9 + 259) * byte + 3 * answer                       # 11 EE, addr, FF 00 / 3 ACK + data
limit = sync + erase + blocks * (write + read)
# The simulator rounds a frame up to whole microseconds (96 us, not 95.49):
# its own floor lies that much above the line's.
frame_us = -(-11 * 1000000 // baud)
floor = limit + (frame_us * 1e-6 - byte) * (2 + 6 + blocks * 2 * 268)

def total(prefix):
    """Median wall and cpu over the runs of prefix; the peer's two calls add up."""
    parts = sorted(l for l in runs if l == prefix or l.startswith(prefix + "-"))
    n = len(runs[parts[0]])
    walls = [sum(runs[p][i][0] for p in parts) for i in range(n)]
    cpus = [sum(runs[p][i][1] for p in parts) for i in range(n)]
    return statistics.median(walls), statistics.median(cpus), n

print()
print("physical limit at %d baud, 8E1: %.3f s" % (baud, limit))
print("  per block: write %.2f ms (%.2f of it programming), read %.2f ms; x %d each"
      % (write * 1e3, us["writeUsPer256"] / 1e3, read * 1e3, blocks))
print("  mass erase %.1f ms, sync %.2f ms (queries such as Get left out: < 2 ms)"
      % (erase * 1e3, sync * 1e3))
print("  the simulator's own floor (frames of %d us): %.3f s = limit x %.3f" % (frame_us, floor, floor / limit))
print()
ow, oc, _ = total("paced-ours")
pw, pc, _ = total("paced-peer")
print("paced      %10s %10s %10s %9s" % ("wall s", "cpu s", "cpu/wall", "/ limit"))
print("ours       %10.3f %10.3f %10.3f %9.3f" % (ow, oc, oc / ow, ow / limit))
print("stm32flash %10.3f %10.3f %10.3f %9.3f" % (pw, pc, pc / pw, pw / limit))
print("ours / limit      %.3f   (target <= 1.10: %s)" % (ow / limit, "met" if ow / limit <= 1.10 else "MISSED"))
print("ours / stm32flash %.3f   (target <= 1.00: %s)" % (ow / pw, "met" if ow <= pw else "MISSED"))
print("host overhead per block: ours %.2f ms, stm32flash %.2f ms"
      % ((ow - limit) / (2 * blocks) * 1e3, (pw - limit) / (2 * blocks) * 1e3))
print()
uw, uc, n = total("unpaced-ours")
vw, vc, _ = total("unpaced-peer")
print("unpaced, median of %d  %8s %8s" % (n, "wall s", "cpu s"))
print("ours                  %8.3f %8.3f" % (uw, uc))
print("stm32flash            %8.3f %8.3f" % (vw, vc))
print("ours / stm32flash     %8.3f %8.3f   (wall target <= 1.00: %s)"
      % (uw / vw, uc / vc if vc > 0 else float("inf"), "met" if uw <= vw else "MISSED"))

def syscalls(prefix):
    """Calls counted by strace -c over the files of the last attempt: by name, and in all."""
    by_name = Counter()
    for path in glob.glob(prefix + ".*"):
        for line in open(path):
            f = line.split()
            # "% time  seconds  usecs/call  calls  [errors]  syscall"
            if len(f) >= 5 and f[-1] != "total" and f[3].isdigit():
                try:
                    float(f[0])
                except ValueError:
                    continue
                by_name[f[-1]] += int(f[3])
    return by_name

tmp = sys.argv[6]
print()
print("system calls (strace -c -f)  %10s %10s %8s   %s" % ("ours", "stm32flash", "ratio", "ours: largest"))
for mode in ("paced", "unpaced"):
    ours = syscalls(os.path.join(tmp, "trace-%s-ours" % mode))
    peer = syscalls(os.path.join(tmp, "trace-%s-peer" % mode))
    o, p = sum(ours.values()), sum(peer.values())
    top = ", ".join("%s %d" % kv for kv in ours.most_common(4))
    print("%-28s %10d %10d %8.3f   %s" % (mode, o, p, o / p if p else float("inf"), top))
    if mode == "paced":
        paced_calls = (o, p)
print("system calls target (paced, ours <= stm32flash): %s"
      % ("met" if paced_calls[0] <= paced_calls[1] else "MISSED"))
print("cpu s, untraced runs: paced ours %.3f / stm32flash %.3f, unpaced ours %.3f / stm32flash %.3f"
      % (oc, pc, uc, vc))
if failures:
    print("failed and repeated: " + ", ".join("%s %d" % kv for kv in sorted(failures.items())))
PY

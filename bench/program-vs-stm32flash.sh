#!/usr/bin/env bash
# brennwerk-cli against stm32flash 0.7 (Debian's), in one run, on the jobs a
# board sees: erase, program and verify of 4 KiB, 64 KiB and 200 KiB random
# images, `brennwerk-cli auto` against `stm32flash -w -v`, over a pty to
# brennwerk-sim paced at 115200 baud with an STM32F1's chip times; the same
# 64 KiB unpaced (a line without wire time: only the hosts count, three
# times as many runs since one takes a fifth of a second); and
# `auto --crc` on a chip that lists Get Checksum. Runs alternate between the
# two programs, figures are medians, and every run gets a fresh simulator
# whose flash must hold the image afterwards. Then the window's terminal,
# idle and under a flood (bench_idle_window). Last, the goals, each met or
# not.
#   bench/program-vs-stm32flash.sh [build folder, default build] [runs each, default 3]
# Exit status 0 when every run programmed its image correctly; the goals
# are reported, not enforced (timing is noisy on a shared machine).
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-3}
BAUD=115200
COM=61
need_programs "$SIM" "$CLI"
STM32FLASH=$(command -v stm32flash) || { echo "missing stm32flash (apt-get install stm32flash)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "missing python3" >&2; exit 1; }

SIM_PID=""
TIMED_PID=""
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

# brennwerk-cli finds ports/COM<n> and the target list beside its own
# executable: a copy in the scratch folder reaches the simulator linked
# there, and takes the chip from its ID as on a bench of the user's.
cp "$CLI" "$TMP/brennwerk-cli"
for f in targets.cfi families.cfi chipregs.cfi; do
  [ ! -f "$BUILD/$f" ] || cp "$BUILD/$f" "$TMP/"
done

# Runs a command with a time-out and appends "<label> <wall s> <cpu s>" to
# the results; its output goes to <log>. CPU is user + system of the command.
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

# The chip's times are the simulator's defaults, an STM32F1's from its
# datasheet, read from its source and passed on explicitly, so that the
# limits below and the simulator agree even with a stale build.
python3 - "$ROOT/sim/ChipModel.cpp" >"$TMP/timings" <<'PY'
import re, sys
src = open(sys.argv[1]).read()
body = re.search(r"ChipTimings ChipTimings::Realistic\(\)\s*\{(.*?)\n\}", src, re.S)
if not body:
    sys.exit("ChipTimings::Realistic() not found in " + sys.argv[1])
t = {}
for name, expr in re.findall(r"t\.(\w+)\s*=\s*([0-9 *+]+);", body.group(1)):
    t[name] = eval(expr, {"__builtins__": {}})
need = ("answerUs", "writeUsPer256", "massEraseUs", "pageEraseUs", "bootUs", "crcUsPerKiB")
missing = [n for n in need if n not in t]
if missing:
    sys.exit("no default for %s in %s" % (", ".join(missing), sys.argv[1]))
for n in need:
    print(n, t[n])
PY
declare -A US
while read -r name value; do US[$name]=$value; done <"$TMP/timings"
ms() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1000 }'; }
PACED=(--pace "$BAUD" --boot-ms "$(ms "${US[bootUs]}")" --answer-ms "$(ms "${US[answerUs]}")"
       --write-ms "$(ms "${US[writeUsPer256]}")" --page-erase-ms "$(ms "${US[pageEraseUs]}")"
       --mass-erase-ms "$(ms "${US[massEraseUs]}")")
UNPACED=(--pace 0 --no-delays)
# A medium-density F1 (the simulator's default: 128 KiB in pages of 1 KiB);
# 200 KiB need a high-density one (PID 414: pages of 2 KiB).
MEDIUM=()
HIGH=(--pid 414 --flash-size 256K --page-size 2K)

# The cases: name, image KiB, page KiB, what ours adds to auto, simulator options.
CASES=(
  "4k 4 1 - ${PACED[*]} ${MEDIUM[*]}"
  "64k 64 1 - ${PACED[*]} ${MEDIUM[*]}"
  "200k 200 2 - ${PACED[*]} ${HIGH[*]}"
  "unpaced 64 1 - ${UNPACED[*]} ${MEDIUM[*]}"
  "crc 64 1 --crc ${PACED[*]} ${MEDIUM[*]} --get-checksum"
)

# Starts a fresh simulator with the given options; sets SIM_PID and SIM_PTY.
start_sim() {
  rm -f "$TMP/flash.bin"
  : >"$TMP/sim.out"
  # The simulator sits in the bootloader from power-on: a pty has no reset line.
  timeout -k 5 900 "$SIM" "$@" --link-com "$COM" --link-dir "$TMP" --dump "$TMP/flash.bin" --verbose \
    >"$TMP/sim.out" 2>"$TMP/sim.err" &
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

# Stops the simulator and checks that its flash holds the image.
check_flash() {  # image
  stop_sim
  local size
  size=$(stat -c %s "$1")
  if ! cmp -s -n "$size" "$1" "$TMP/flash.bin"; then
    echo "the simulator's flash does not hold the image after the run" >&2
    return 1
  fi
}

# One run of one program on one case; a failed run (say a protocol time-out
# on a machine busy with other work) is reported and repeated once.
run_one() {  # ours|peer, case name, image, extra, simulator options...
  local who=$1 name=$2 image=$3 extra=$4
  shift 4
  local cmd
  for try in 1 2; do
    : >"$TMP/attempt"
    start_sim "$@"
    if [ "$who" = ours ]; then
      cmd=("$TMP/brennwerk-cli" --port "$COM" --baud "$BAUD" --reset 0 --boot 0 --quiet auto)
      [ "$extra" = - ] || cmd+=("$extra")
      cmd+=("$image")
    else
      # -m 8n1: a pty drops parity, and stm32flash gives up when 8e1 does not
      # stick; the simulator paces 11-bit frames for both programs all the same.
      cmd=("$STM32FLASH" -b "$BAUD" -m 8n1 -w "$image" -v "$SIM_PTY")
    fi
    if timed "$name-$who" 600 "$TMP/$who.log" "$TMP/attempt" "${cmd[@]}" && check_flash "$image"; then
      cat "$TMP/attempt" >>"$TMP/results"
      # The chip's log: when each command ended, for the time per block
      # (a command may name what it worked on after "done").
      sed -n "s/^brennwerk-sim: \([0-9.]*\) ms command 0x\(..\) done\( .*\)\?$/$name-$who \1 \2/p" "$TMP/sim.err" \
        >>"$TMP/commands"
      echo "$name-$who end" >>"$TMP/commands"
      return 0
    fi
    stop_sim
    echo "$name $who: run $try failed (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    echo "$name-$who" >>"$TMP/failures"
  done
  exit 1
}

: >"$TMP/results"
: >"$TMP/failures"
: >"$TMP/commands"
echo "brennwerk-cli auto against stm32flash -w -v, pty to brennwerk-sim, $RUNS alternating runs each"
echo "$(date '+%Y-%m-%d %H:%M'), load average $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores," \
     "stm32flash $(dpkg-query -W -f='${Version}' stm32flash 2>/dev/null || echo '(version unknown)')"
for c in "${CASES[@]}"; do
  read -r name kib _ extra sim <<<"$c"
  image="$TMP/image-$kib.bin"
  [ -f "$image" ] || random_image "$image" $((kib * 1024))
  echo "  $name ..."
  n=$RUNS
  [ "$name" != unpaced ] || n=$((3 * RUNS))
  # shellcheck disable=SC2086  # the simulator's options are words
  for _ in $(seq "$n"); do
    run_one ours "$name" "$image" "$extra" $sim
    run_one peer "$name" "$image" "-" $sim
  done
done
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)

# The window's terminal, on the X server when there is one (xvfb-run), else
# offscreen.
IDLE=""
if [ -x "$BUILD/bench_idle_window" ]; then
  echo "  the window's terminal ..."
  if command -v xvfb-run >/dev/null; then
    IDLE=$(cd "$BUILD" && timeout 300 xvfb-run -a ./bench_idle_window 2>/dev/null | sed -n '/^floors:/,$p') || true
  else
    IDLE=$(cd "$BUILD" && timeout 300 ./bench_idle_window 2>/dev/null | sed -n '/^floors:/,$p') || true
  fi
fi

printf '%s\n' "${CASES[@]}" >"$TMP/cases"
printf '%s\n' "$IDLE" >"$TMP/idle"
python3 - "$TMP" "$BAUD" "$LOAD_END" <<'PY'
import math, statistics, sys
from collections import Counter, defaultdict

tmp, baud, load_end = sys.argv[1], int(sys.argv[2]), sys.argv[3]
us = {k: int(v) for k, v in (line.split() for line in open(tmp + "/timings"))}
runs = defaultdict(list)
for line in open(tmp + "/results"):
    label, wall, cpu = line.split()
    runs[label].append((float(wall), float(cpu)))
failures = Counter(line.strip() for line in open(tmp + "/failures") if line.strip())
cases = []
for line in open(tmp + "/cases"):
    f = line.split()
    cases.append((f[0], int(f[1]), int(f[2]), f[3], "--pace 0" not in line, "--get-checksum" in line))

# Every step of the protocol waits for the chip's answer before the next,
# so a program's limit on the line is the plain sum of its frames both ways
# at 11 bits a byte (8E1) plus the chip's answer, write, erase and CRC times.
byte = 11 / baud
answer = us["answerUs"] * 1e-6

def limit(kib, page_kib, who, crc):
    blocks = kib * 1024 // 256
    pages = math.ceil(kib / page_kib)
    write = (265 + 3) * byte + 3 * answer + us["writeUsPer256"] * 1e-6  # 31 CE, address, FF data sum / 3 ACK
    read = (9 + 259) * byte + 3 * answer                                # 11 EE, address, FF 00 / 3 ACK, data
    sync = 2 * byte + answer
    if who == "ours":
        # Get ID and Get (ACK, N, version, 11 codes, ACK), then the mass erase.
        queries = (2 + 5 + 2 + 15) * byte + 2 * answer
        erase = 6 * byte + 2 * answer + us["massEraseUs"] * 1e-6
        if crc:  # Get (A1 listed), then Get Checksum: command, address, count / 4 ACK, CRC, its checksum
            verify = (2 + 16) * byte + (12 + 9) * byte + 5 * answer + kib * us["crcUsPerKiB"] * 1e-6
        else:
            verify = blocks * read
    else:
        # Get, Get Version, Get ID; Erase of the pages the image covers.
        queries = (2 + 15 + 2 + 5 + 2 + 5) * byte + 3 * answer
        erase = (2 + 1 + pages + 1 + 2) * byte + 2 * answer + pages * us["pageEraseUs"] * 1e-6
        verify = blocks * read
    return sync + queries + erase + blocks * write + verify, blocks

# The time each block takes on the chip's side, from its log (a command is
# logged when the next one begins): ours writes every block, then reads
# every block; stm32flash writes and reads each block in turn. Per block,
# the median write and the median read.
spans = defaultdict(list)  # (label, run, from, to) -> ms
last = {}
run_of = Counter()
for line in open(tmp + "/commands"):
    f = line.split()
    if f[1] == "end":
        last.pop(f[0], None)
        run_of[f[0]] += 1
        continue
    t, code = float(f[1]), f[2]
    if f[0] in last:
        spans[(f[0], run_of[f[0]], last[f[0]][1], code)].append(t - last[f[0]][0])
    last[f[0]] = (t, code)

def per_block(name, who, run=None):
    """Median ms of one write and one read of a block, as the chip saw them:
    over all runs, or in one."""
    label = name + "-" + who
    pairs = (("31", "31"), ("11", "11")) if who == "ours" else (("31", "11"), ("11", "31"))
    parts = []
    for a, b in pairs:
        v = [x for (l, r, f, t), xs in spans.items() if l == label and (f, t) == (a, b) and run in (None, r)
             for x in xs]
        if not v:
            return float("nan")
        parts.append(statistics.median(v))
    return sum(parts)

def per_block_range(name, who, wire):
    """The lowest and the highest of the runs' figures above the wire."""
    v = [per_block(name, who, r) - wire for r in range(run_of[name + "-" + who])]
    v = [x for x in v if x == x]
    return (min(v), max(v)) if v else (float("nan"), float("nan"))

def median(label):
    v = runs.get(label, [])
    return (statistics.median(w for w, _ in v), statistics.median(c for _, c in v), len(v)) if v else (float("nan"),) * 3

print()
print("erase, program, verify at %d baud (8E1 frames); the chip's times: write %.2f ms / 256 bytes, "
      "page erase %.0f ms, mass erase %.0f ms" % (baud, us["writeUsPer256"] / 1e3, us["pageEraseUs"] / 1e3,
                                                 us["massEraseUs"] / 1e3))
print("%-9s %9s %9s %7s %8s %8s %9s %9s %8s %8s" % ("job", "ours s", "peer s", "ratio", "ours/lim", "peer/lim",
                                                   "ours +ms", "peer +ms", "ours cpu", "peer cpu"))
ratio = {}
own_limit = {}
cpu = {}
block_ms = {}
block_range = {}
for name, kib, page_kib, extra, paced, crc in cases:
    ow, oc, n = median(name + "-ours")
    pw, pc, _ = median(name + "-peer")
    ratio[name] = ow / pw
    cpu[name] = (oc, pc)
    if paced:
        ol, blocks = limit(kib, page_kib, "ours", crc)
        pl, _ = limit(kib, page_kib, "peer", crc)
        own_limit[name] = ow / ol
        # What each host adds to the line's time per block of the image (a
        # write and a read of 256 bytes), as the chip saw the blocks.
        wire = ((265 + 3) * byte + 3 * answer + us["writeUsPer256"] * 1e-6 + (9 + 259) * byte + 3 * answer) * 1e3
        block_ms[name] = (per_block(name, "ours") - wire, per_block(name, "peer") - wire)
        block_range[name] = (per_block_range(name, "ours", wire), per_block_range(name, "peer", wire))
        print("%-9s %9.3f %9.3f %7.3f %8.3f %8.3f %9.2f %9.2f %8.3f %8.3f"
              % (name, ow, pw, ow / pw, ow / ol, pw / pl, block_ms[name][0], block_ms[name][1], oc, pc))
    else:
        print("%-9s %9.3f %9.3f %7.3f %8s %8s %9s %9s %8.3f %8.3f" % (name, ow, pw, ow / pw, "", "", "", "", oc, pc))
print("(medians of %d runs each, unpaced %d; limit: the line and the chip alone, each program with its own"
      " erase and verify; +ms: a block's write and read above the line's time for them, as the chip saw them;"
      " the simulator rounds a frame up to whole microseconds, %.4f above the line)"
      % (len(runs.get("64k-ours", [])), len(runs.get("unpaced-ours", [])), (-(-11 * 1000000 // baud)) * 1e-6 / byte))

for name in ("64k", "200k"):
    if name in block_range:
        (olo, ohi), (plo, phi) = block_range[name]
        print("%s: ms per block above the wire, by run: ours %.2f-%.2f, stm32flash %.2f-%.2f"
              % (name, olo, ohi, plo, phi))

idle = open(tmp + "/idle").read().strip()
if idle:
    print()
    print(idle)

def share(text):
    """The window's share of a core for the line that starts with `text`, in %."""
    for line in idle.splitlines():
        if line.startswith(text):
            return float(line.split(": ", 1)[1].split(" %")[0])
    return float("nan")

goals = [
    ("4 KiB, ours / stm32flash", ratio.get("4k"), 1.00),
    ("64 KiB, ours / stm32flash", ratio.get("64k"), 0.97),
    ("64 KiB, ours / our wire + busy limit", own_limit.get("64k"), 1.04),
    ("64 KiB, CPU ours / stm32flash", cpu["64k"][0] / cpu["64k"][1] if "64k" in cpu else None, 1.00),
    ("64 KiB, host ms per block above the wire, ours / stm32flash",
     block_ms["64k"][0] / block_ms["64k"][1] if "64k" in block_ms and block_ms["64k"][1] > 0 else None, 1.00),
    ("200 KiB, host ms per block above the wire, ours / stm32flash",
     block_ms["200k"][0] / block_ms["200k"][1] if "200k" in block_ms and block_ms["200k"][1] > 0 else None, 1.00),
    ("64 KiB unpaced, ours / stm32flash", ratio.get("unpaced"), 1.10),
    ("64 KiB auto --crc / stm32flash -w -v", ratio.get("crc"), 0.52),
    ("idle terminal, % of a core", share("idle window, terminal open on a quiet port"), 0.3),
    ("terminal, 115200 Bd flood without line ends, % of a core",
     share("idle window, terminal, 115200 Bd without line ends"), 25.0),
    ("terminal, 115200 Bd flood with CR LF, % of a core",
     share("idle window, terminal, 115200 Bd in lines with CR LF"), 25.0),
]
print()
print("goals (load average at the end %s):" % load_end)
for text, value, target in goals:
    if value is None or value != value:
        print("  %-62s   not measured" % text)
        continue
    print("  %-62s %7.3f  (<= %.2f: %s)" % (text, value, target, "met" if value <= target else "NOT met"))
if failures:
    print("failed and repeated: " + ", ".join("%s %d" % kv for kv in sorted(failures.items())))
PY

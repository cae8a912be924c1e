#!/usr/bin/env bash
# Loads a 2 MiB image from Intel HEX and S-record files with our loaders and
# converts the same files with objcopy, in the same run, and prints the times
# and the ratios (ours / objcopy; below 1 means we are faster).
#   bench/loaders-vs-objcopy.sh [build folder, default build] [runs, default 15]
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-15}
BENCH="$BUILD/bench_loaders"
cmake --build "$BUILD" --target bench_loaders >/dev/null

bench_scratch loaders
head -c 2097152 /dev/urandom >"$TMP/image.bin"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$TMP/image.bin" "$TMP/image.hex"
objcopy -I binary -O srec --change-addresses 0x08000000 "$TMP/image.bin" "$TMP/image.s19"

# Our loads must give exactly the random image before their times count.
for f in image.hex image.s19; do
  "$BENCH" --once "$TMP/$f" --expect="$TMP/image.bin" >/dev/null ||
    { echo "loading $f failed"; "$BENCH" --once "$TMP/$f" --expect="$TMP/image.bin"; exit 1; }
done

python3 - "$BENCH" "$TMP" "$RUNS" <<'PY'
import json, os, statistics, subprocess, sys, time

bench, tmp, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def process_ms(cmd):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)

out = subprocess.run([bench, "--hex=" + tmp + "/image.hex", "--srec=" + tmp + "/image.s19",
                      "--benchmark_format=json", "--benchmark_repetitions=5",
                      "--benchmark_report_aggregates_only=true"],
                     check=True, capture_output=True, text=True).stdout
inproc = {}
for b in json.loads(out)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        inproc[b["run_name"].split("/")[0]] = b["real_time"]

print("2 MiB image, median of %d process runs; in-process: Google Benchmark median" % runs)
print("%-8s %9s %12s %14s %12s %14s" % ("file", "MB", "objcopy ms", "ours proc ms", "ratio proc",
                                         "ours in-proc"))
for name, fmt, loader in (("image.hex", "ihex", "LoadIntelHex"), ("image.s19", "srec", "LoadSRecords")):
    path = os.path.join(tmp, name)
    peer = process_ms(["objcopy", "-I", fmt, "-O", "binary", path, os.path.join(tmp, "out.bin")])
    ours = process_ms([bench, "--once", path])
    mine = inproc[loader]
    print("%-8s %9.2f %12.2f %14.2f %12.2f %8.2f ms %4.2fx" % (
        name[6:], os.path.getsize(path) / 1e6, peer, ours, ours / peer, mine, mine / peer))
PY

#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build-fuzz
# and runs each for a while, one after the other: the loaders, the settings
# file round trip, the target list, the protocol against a faulty chip and
# the RFC 2217 client against a hostile server.
# `make fuzz` runs all of them; CI runs each for a short time after the tests.
#   fuzz/run.sh [seconds per target, default 120] [target ...]
# FUZZ_RUNS=N stops each target after N executions instead (the seconds then
# only bound it): FUZZ_RUNS=10000000 fuzz/run.sh 7200 is the long run.
# Findings land in fuzz/crash-<target>-*; once mended, each becomes a case in
# the unit tests of what it broke (tests/test_*.cpp). Replay one with
#   build-fuzz/<target> fuzz/crash-<target>-...
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECS=${1:-120}
shift || true
BUILD=${BUILD_FUZZ:-$ROOT/build-fuzz}

if [ $# -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=()
  for src in "$ROOT"/fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$src" .cpp)"); done
fi

CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRENNWERK_FUZZ=ON -DBRENNWERK_GUI=OFF -DBRENNWERK_TESTS=OFF -DBRENNWERK_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 --target "${TARGETS[@]}"

status=0
for t in "${TARGETS[@]}"; do
  corpus="$ROOT/fuzz/corpus-$t"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$ROOT/fuzz/seeds/$t" ] && dirs+=("$ROOT/fuzz/seeds/$t")
  # A single input that runs for half a minute is a hang, not a slow case.
  opts=(-max_total_time="$SECS" -timeout=30 -print_final_stats=1 -artifact_prefix="$ROOT/fuzz/crash-$t-")
  [ -f "$ROOT/fuzz/$t.dict" ] && opts+=(-dict="$ROOT/fuzz/$t.dict")
  [ -n "${FUZZ_RUNS:-}" ] && opts+=(-runs="$FUZZ_RUNS")
  echo "== $t: ${SECS}s${FUZZ_RUNS:+ or $FUZZ_RUNS runs}"
  start=$(date +%s)
  if ! "$BUILD/$t" "${opts[@]}" "${dirs[@]}" 2>"$BUILD/$t.log"; then
    status=1
    echo "== $t: FINDING (see $BUILD/$t.log)"
  fi
  echo "== $t: $(( $(date +%s) - start ))s"
  grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)" "$BUILD/$t.log" || true
  grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|settings round trip:|target list:|protocol, |rfc2217, )" "$BUILD/$t.log" || true
done
exit $status

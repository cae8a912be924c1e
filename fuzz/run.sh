#!/usr/bin/env bash
# Builds the loader fuzz targets with clang (libFuzzer, ASan, UBSan) in
# build-fuzz and runs each for a while. Not part of `make test`.
#   fuzz/run.sh [seconds per target, default 120] [target ...]
# Findings land in fuzz/crash-<target>-*; once mended, each becomes a table
# case in the loader tests (tests/test_loader_*.cpp).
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
  opts=(-max_total_time="$SECS" -print_final_stats=1 -artifact_prefix="$ROOT/fuzz/crash-$t-")
  [ -f "$ROOT/fuzz/$t.dict" ] && opts+=(-dict="$ROOT/fuzz/$t.dict")
  echo "== $t: ${SECS}s"
  if ! "$BUILD/$t" "${opts[@]}" "${dirs[@]}" 2>"$BUILD/$t.log"; then
    status=1
    echo "== $t: FINDING (see $BUILD/$t.log)"
  fi
  grep -E "^(Done|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)" "$BUILD/$t.log" || true
  grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$BUILD/$t.log" || true
done
exit $status

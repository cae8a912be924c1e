#!/usr/bin/env bash
# Runs every benchmark with modest run times: each Google Benchmark
# executable built from bench/bench_*.cpp, then every script in bench/.
# Each gets a time-out; a failure is reported and the rest still run.
#   bench/run-all.sh [build folder, default build]
# BENCH_MIN_TIME (seconds, default 0.2) sets Google Benchmark's minimum time
# per benchmark; benchmarks with fixed iterations keep theirs.
source "$(dirname "$0")/prologue.sh" "$@"
# A failing benchmark is reported and the rest still run.
set +e
MIN_TIME=${BENCH_MIN_TIME:-0.2}
failed=()

for src in "$ROOT"/bench/bench_*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  # Driven by its script (window-vs-cli.sh), not a benchmark of its own.
  [ "$name" = bench_window_job ] && continue
  echo "== $name"
  if [ ! -x "$BUILD/$name" ]; then
    echo "missing $BUILD/$name (build it first: make build, or cmake --build $BUILD --target $name)"
    failed+=("$name")
    continue
  fi
  (cd "$BUILD" && timeout 600 "./$name" --benchmark_min_time="$MIN_TIME") || failed+=("$name")
  echo
done

for script in "$ROOT"/bench/*.sh; do
  name=$(basename "$script")
  # This runner, and the start the others source.
  [ "$name" = run-all.sh ] || [ "$name" = prologue.sh ] && continue
  echo "== $name"
  timeout 900 bash "$script" "$BUILD" || failed+=("$name")
  echo
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all benchmarks ran"

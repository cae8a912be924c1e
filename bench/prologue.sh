# The start every bench script shares; sourced, never run:
#   source "$(dirname "$0")/prologue.sh" "$@"
# Strict mode; ROOT, the source tree; BUILD, the build folder (the script's
# first argument, default build); SIM and CLI, the simulator and the
# command line in it; and helpers for the scratch folder, the programs the
# script starts, and its figures.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" 2>/dev/null && pwd) || { echo "no build folder ${1:-$ROOT/build}" >&2; exit 1; }
SIM="$BUILD/brennwerk-sim"
CLI="$BUILD/brennwerk-cli"

# need_programs FILE...: each must be an executable of the build.
need_programs() {
  local exe
  for exe in "$@"; do
    [ -x "$exe" ] || { echo "missing $exe (make build, or cmake --build $BUILD --target $(basename "$exe"))" >&2; exit 1; }
  done
}

# bench_scratch NAME: TMP, a fresh folder in the temporary folder, removed on
# exit, Ctrl-C included, after bench_cleanup (a script that starts programs
# defines its own, to stop them).
bench_cleanup() { :; }
bench_scratch() {
  TMP=$(mktemp -d "${TMPDIR:-/tmp}/brennwerk-$1.XXXXXX")
  trap 'bench_cleanup; rm -rf "$TMP"' EXIT
  trap 'exit 130' INT TERM HUP
}

# stop_pid PID: asks the program to end and waits up to 5 s, then kills it;
# never waits forever. An empty PID is nothing to stop.
stop_pid() {
  local pid=${1:-}
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# random_image FILE BYTES: random data whose last byte is not 0xFF, so that
# the used length is the whole image for every program.
random_image() {
  head -c $(($2 - 1)) /dev/urandom >"$1"
  printf '\132' >>"$1"
}

# median NUMBER...: the middle one (the mean of the two middle ones for an
# even count).
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, with one screen of the
# given size:  run-on-xvfb.sh 1600x1000 command [arguments]
# Xvfb picks a free display number, so tests may run side by side. Exits 77
# (ctest: skipped) when Xvfb is not installed.
set -u
size=$1
shift
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "run-on-xvfb: Xvfb is not installed (scripts/install-deps.sh); skipped" >&2
  exit 77
fi
numfile=$(mktemp)
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${size}x24" 3>"$numfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$numfile"' EXIT
for _ in $(seq 200); do
  [ -s "$numfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
num=$(tr -dc '0-9' <"$numfile")
if [ -z "$num" ]; then
  echo "run-on-xvfb: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$num" "$@"

#!/usr/bin/env bash
# How long a newcomer waits: clones the repository into a fresh folder, runs
# `make run` there on a virtual X display, and prints the seconds until the
# window's X window exists. Then closes the window (the run stops its
# virtual chip) and removes the clone. The packages must be installed
# already (scripts/install-deps.sh), as the README's figure assumes.
#   scripts/time-first-window.sh [REPOSITORY [BRANCH]]   (this one, its branch)
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
repo=${1:-$SRC}
branch=${2:-$(git -C "$SRC" rev-parse --abbrev-ref HEAD)}
for tool in Xvfb xwininfo xprop git; do
    command -v $tool >/dev/null || { echo "time-first-window: $tool is missing" >&2; exit 1; }
done

t=$(mktemp -d /tmp/bw-first-window-XXXXXX)
xvfb_pid=""
make_pid=""
cleanup() {
    [ -z "$make_pid" ] || kill -TERM "$make_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$t"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$t/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$t/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -dc '0-9' <"$t/display")"

start=$(date +%s.%N)
git clone -q --branch "$branch" "$repo" "$t/clone"
(cd "$t/clone" && exec make run) >"$t/make.log" 2>&1 &
make_pid=$!
window=""
while kill -0 "$make_pid" 2>/dev/null; do
    window=$(xwininfo -root -tree 2>/dev/null | awk '/\("brennwerk" "brennwerk"\)/ { print $1; exit }')
    [ -n "$window" ] && break
    sleep 0.5
done
end=$(date +%s.%N)
if [ -z "$window" ]; then
    cat "$t/make.log" >&2
    echo "time-first-window: make run ended without a window" >&2
    exit 1
fi
seconds=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.0f}')" "$start" "$end")
echo "time-first-window: the window appeared ${seconds} s after the clone started ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"

# Close it as a user would; the run then stops its virtual chip and ends.
pid=$(xprop -id "$window" _NET_WM_PID 2>/dev/null | awk '{ print $NF }')
if [ -n "$pid" ] && [ "$pid" -gt 0 ] 2>/dev/null; then kill -TERM "$pid"; fi
for _ in $(seq 100); do kill -0 "$make_pid" 2>/dev/null || break; sleep 0.1; done
make_pid=""

#!/usr/bin/env bash
# The main job of `make run`: the window talking to the virtual chip, so the
# whole tool can be tried without a board.
#
#   1. brennwerk-sim serves a virtual STM32 over RFC 2217 on loopback and
#      writes its address into ports/COM1 in the build folder; the chip's
#      reset pin hangs on DTR ("DTR hi") and its boot pin on RTS ("RTS lo"),
#      as the window's start-up settings expect, so reset, boot mode and the
#      application start work as on a board;
#   2. default.cfp in the build folder names COM 1 (the window creates it
#      with its start-up values when it is missing; an existing file keeps
#      every other setting);
#   3. the window runs, with the sample firmware data/sample/blink-f103.hex
#      as its firmware file unless the configuration names one; when it
#      closes, the simulator is stopped.
#
# The virtual chip is an STM32F103 with 512 KiB of flash (product ID 0x414,
# 2 KiB pages): larger than the 256 KiB the window starts with, so every
# command works with the start-up values.
#
# Without a display the window runs on a virtual one (Xvfb) or, failing
# that, on Qt's offscreen platform; stop it with Ctrl+C.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
APP="$BUILD/brennwerk"
SIM="$BUILD/brennwerk-sim"
CFG="$BUILD/default.cfp"
LINK="$BUILD/ports/COM1"

if [ ! -x "$APP" ]; then
  echo "run: $APP is missing (was the window built?)" >&2
  exit 1
fi

# Lines of a configuration file end in CR LF. grep takes "[^\r]" as
# "neither a backslash nor an r", not as "no CR", so the patterns here
# carry a real CR, written as $'\r'.
CR=$'\r'

# The value of the last KEY line of a configuration file, as the window
# reads it: what follows the keyword's eight columns, leading blanks
# dropped, without the line's CR. Fails when no line starts with KEY.
cfg_text() {
  LC_ALL=C awk -v key="$1 " -v cr="$CR" '
    { n = length($0); if (n > 0 && substr($0, n) == cr) $0 = substr($0, 1, n - 1) }
    substr($0, 1, length(key)) == key { v = substr($0, 8); sub(/^ +/, "", v); found = 1 }
    END { if (found) print v; exit !found }' "$2"
}

# Sets the port line of a configuration file to COM 1, keeping its CR LF
# ends and everything else. ("COMSCAN" lines start with "COM" but not with
# "COM ".)
name_com1() {
  local f=$1
  if LC_ALL=C grep -q '^COM ' "$f"; then
    LC_ALL=C sed -i -E "s/^COM [^$CR]*/COM     1/" "$f"
  else
    printf 'COM     1\r\n' >>"$f"
  fi
}

# default.cfp may hand over to another configuration file (its INI line);
# the window then reads that one after it.
other=""
if [ -f "$CFG" ]; then
  other=$(cfg_text INI "$CFG" || true)
  [ -n "$other" ] && [ -f "$other" ] || other=""
fi

if [ -f "$CFG" ]; then
  name_com1 "$CFG"
  # The port in the other file is the port the window uses. That one is
  # the user's own file somewhere else: only say what to do.
  if [ -n "$other" ] && [ "$other" != "$CFG" ]; then
    case "$other" in
      "$BUILD"/*) name_com1 "$other" ;;
      *) echo "run: the window will use $other; choose COM 1 under \"Port Setup\" to reach the virtual chip" >&2 ;;
    esac
  fi
fi

# Qt wants a private runtime folder and warns on every start without one,
# as in a root shell or a container without a login session. Take the
# session's usual one, or a private one for this run.
runtime_dir=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  if [ -d "/run/user/$(id -u)" ] && [ -O "/run/user/$(id -u)" ]; then
    export XDG_RUNTIME_DIR="/run/user/$(id -u)"
  else
    runtime_dir=$(mktemp -d "${TMPDIR:-/tmp}/brennwerk-runtime-XXXXXX")
    chmod 700 "$runtime_dir"
    export XDG_RUNTIME_DIR=$runtime_dir
  fi
fi

sim_pid=""
xvfb_pid=""
stop_sim() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=""
}
stop_xvfb() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
}
trap 'stop_sim; stop_xvfb; [ -z "$runtime_dir" ] || rm -rf "$runtime_dir"' EXIT
# Ctrl+C reaches the window too; it closes itself, and then we clean up.
trap 'true' INT TERM

# ports/COM1 may name the user's own port: a device (a link to it), or a
# serial server (a text file or link holding rfc2217://HOST:PORT). Entries
# an earlier simulator left behind are replaced.
own_link=""
if [ -L "$LINK" ]; then
  target=$(readlink "$LINK")
  case "$target" in
    /dev/pts/*) ;;  # left by an earlier simulator
    rfc2217://*) own_link=$target ;;
    *) [ -e "$target" ] && [ ! -f "$target" ] && own_link=$target ;;
  esac
fi
if [ -z "$own_link" ] && [ -f "$LINK" ] && ! grep -q "written by brennwerk-sim" "$LINK" 2>/dev/null; then
  own_link=$(grep -m 1 -o 'rfc2217://[^[:space:]]*' "$LINK" || true)
fi

if [ -n "$own_link" ]; then
  echo "run: ports/COM1 names $own_link; the window uses that port, no virtual chip"
elif [ -x "$SIM" ]; then
  simlog=$(mktemp)
  "$SIM" --rfc2217 0 --link-com 1 --pid 0x414 --flash-size 512K --page-size 2K >"$simlog" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -s "$simlog" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  address=$(head -n 1 "$simlog")
  if [ -f "$LINK" ] && [ "$(head -n 1 "$LINK")" = "$address" ]; then
    echo "run: virtual chip at $address (RFC 2217, reset on DTR, boot mode on RTS), reachable as COM 1"
  else
    echo "run: the virtual chip did not start:" >&2
    cat "$simlog" >&2
    stop_sim
  fi
  rm -f "$simlog"
else
  echo "run: $SIM is missing; the window starts without the virtual chip" >&2
fi

# A virtual X display in a session of its own: Ctrl+C goes to the window
# alone, which closes as it should, and the display is still there while it
# does (a display that died with the same Ctrl+C cut the window off with an
# X11 error). Xvfb picks a free display number and tells it on a file.
start_xvfb() {
  local numfile
  numfile=$(mktemp)
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$numfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$numfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  local num
  num=$(tr -dc '0-9' <"$numfile")
  rm -f "$numfile"
  if [ -z "$num" ]; then
    stop_xvfb
    return 1
  fi
  export DISPLAY=":$num"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v Xvfb >/dev/null 2>&1 && start_xvfb; then
    echo "run: no display found; the window runs on a virtual X display ($DISPLAY). Stop it with Ctrl+C."
  else
    echo "run: no display found; the window runs on Qt's offscreen platform. Stop it with Ctrl+C."
    export QT_QPA_PLATFORM=offscreen
  fi
fi

# The firmware file a newcomer tries first, unless the configuration
# already names one: the last HEX line of default.cfp, or of the file it
# hands over to, when that one has a HEX line. An empty HEX line names none.
firmware=""
if [ -f "$CFG" ]; then
  firmware=$(cfg_text HEX "$CFG" || true)
  if [ -n "$other" ] && named=$(cfg_text HEX "$other"); then firmware=$named; fi
fi
args=()
SAMPLE="$(cd "$(dirname "$0")/.." && pwd)/data/sample/blink-f103.hex"
if [ -f "$SAMPLE" ] && [ -z "$firmware" ]; then
  args=("$SAMPLE")
fi

status=0
"$APP" "${args[@]}" || status=$?
stop_sim
stop_xvfb
exit "$status"

#!/usr/bin/env bash
# Erase + program + verify of a 64 KiB image (brennwerk-cli auto) against
# brennwerk-sim, once over a pseudo-terminal and once over each network path
# on loopback, in the same run, alternating; the ratio to the pty run is
# what the network path costs:
#   own      brennwerk-sim's own RFC 2217 server
#   ser2net  Debian's ser2net in front of the simulator's pty, configured
#            as the README shows it (telnet(rfc2217),tcp(nodelay), chardelay
#            off), and once without tcp(nodelay) (ser2net's Nagle on)
# Like for like: every leg is one invocation with the same options, reset
# and boot lines not driven (a pty has none, and ser2net cannot set them on
# one), a fresh simulator each run whose flash is compared afterwards.
# First paced at 115200 baud with the simulator's realistic flash timings
# (what a board costs; target ratio <= 1.05), then unpaced with no chip
# delays (only the hosts' overhead counts; for information).
#   bench/rfc2217-vs-pty.sh [build folder, default build] [runs per case, default 3]
# Without ser2net on the PATH its legs are left out. Every step has a
# time-out; simulators, servers and files go away on exit.
source "$(dirname "$0")/prologue.sh" "$@"
RUNS=${2:-3}
BAUD=115200
COM_SIM=62
COM_NET=63
IMAGE_SIZE=65536
need_programs "$SIM" "$CLI"
SER2NET=$(command -v ser2net || true)
[ -n "$SER2NET" ] || SER2NET=$(command -v /usr/sbin/ser2net || true)

SIM_PID=""
NET_PID=""
stop_all() {
  stop_pid "$NET_PID"
  NET_PID=""
  stop_pid "$SIM_PID"
  SIM_PID=""
}
bench_cleanup() { stop_all; }
bench_scratch bench2217

# The copy finds ports/COM<n> in the temporary folder, and no other.
cp "$CLI" "$TMP/brennwerk-cli"
mkdir -p "$TMP/ports"
random_image "$TMP/image.bin" "$IMAGE_SIZE"

PACED=(--pace "$BAUD")  # realistic timings are the simulator's default
UNPACED=(--pace 0 --no-delays)

# A TCP port on loopback that nothing listens on now.
unused_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  echo "no unused TCP port found" >&2
  exit 1
}

# ser2net in front of the pty, the README's configuration with the given
# accepter; waits until it listens, and points COM_NET at it.
start_ser2net() {  # pty, accepter's TCP part ("tcp" or "tcp(nodelay)")
  local pty=$1 tcp=$2 port
  for _ in 1 2 3; do
    port=$(unused_port)
    cat >"$TMP/ser2net.yaml" <<EOF
connection: &stm32
  accepter: telnet(rfc2217),$tcp,127.0.0.1,$port
  connector: serialdev,$pty,115200e82,local
  options:
    kickolduser: true
    chardelay: false
EOF
    timeout -k 5 900 "$SER2NET" -n -u -c "$TMP/ser2net.yaml" -P "$TMP/ser2net.pid" \
      >"$TMP/ser2net.out" 2>&1 &
    NET_PID=$!
    for _ in $(seq 100); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "rfc2217://127.0.0.1:$port" >"$TMP/ports/COM$COM_NET"
        return 0
      fi
      kill -0 "$NET_PID" 2>/dev/null || break
      sleep 0.05
    done
    stop_pid "$NET_PID"
    NET_PID=""
  done
  echo "ser2net did not start:" >&2
  cat "$TMP/ser2net.out" >&2
  exit 1
}

# leg (pty|own|ser2net|ser2net-nagle), simulator options...; prints the
# seconds of erase + program + verify.
one_run() {
  local leg=$1
  shift
  local serve=() com=$COM_SIM
  [ "$leg" = own ] && serve=(--rfc2217 0)
  rm -f "$TMP/ports/COM$COM_NET" "$TMP/flash.bin"
  : >"$TMP/sim.out"
  timeout -k 5 600 "$SIM" "${serve[@]}" "$@" --link-com "$COM_SIM" --link-dir "$TMP" \
    --dump "$TMP/flash.bin" >"$TMP/sim.out" 2>"$TMP/sim.err" &
  SIM_PID=$!
  for _ in $(seq 100); do
    [ -s "$TMP/sim.out" ] && break
    sleep 0.05
  done
  [ -s "$TMP/sim.out" ] || { echo "brennwerk-sim did not start:" >&2; cat "$TMP/sim.err" >&2; exit 1; }
  case $leg in
    ser2net) start_ser2net "$(head -n 1 "$TMP/sim.out")" "tcp(nodelay)"; com=$COM_NET ;;
    ser2net-nagle) start_ser2net "$(head -n 1 "$TMP/sim.out")" tcp; com=$COM_NET ;;
  esac
  local cli=("$TMP/brennwerk-cli" --port "$com" --baud "$BAUD" --reset 0 --boot 0 --quiet)
  local t0 t1
  t0=$(date +%s.%N)
  timeout 300 "${cli[@]}" auto "$TMP/image.bin" >"$TMP/cli.log" 2>&1 ||
    { echo "$leg run failed:" >&2; cat "$TMP/cli.log" >&2; exit 1; }
  t1=$(date +%s.%N)
  stop_all
  cmp -s -n "$IMAGE_SIZE" "$TMP/image.bin" "$TMP/flash.bin" ||
    { echo "$leg: the simulator's flash does not hold the image" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}

LEGS=(pty own)
[ -n "$SER2NET" ] && LEGS+=(ser2net ser2net-nagle)

bench_case() {  # label, simulator options...
  local label=$1 leg p
  shift
  for leg in "${LEGS[@]}"; do : >"$TMP/$leg.t"; done
  for _ in $(seq "$RUNS"); do
    for leg in "${LEGS[@]}"; do one_run "$leg" "$@" >>"$TMP/$leg.t"; done
  done
  echo "$label (median of $RUNS)"
  p=$(median $(cat "$TMP/pty.t"))
  printf '  %-44s %7.3f s\n' "pty" "$p"
  for leg in "${LEGS[@]:1}"; do
    local name n
    case $leg in
      own) name="RFC 2217, brennwerk-sim's server" ;;
      ser2net) name="RFC 2217, ser2net tcp(nodelay) (README)" ;;
      ser2net-nagle) name="RFC 2217, ser2net tcp (Nagle on)" ;;
    esac
    n=$(median $(cat "$TMP/$leg.t"))
    awk -v l="$name" -v p="$p" -v n="$n" -v runs="$(tr '\n' ' ' <"$TMP/$leg.t")" \
      'BEGIN { printf "  %-44s %7.3f s   ratio %.3f   (runs: %s)\n", l, n, n / p, runs }'
  done
  printf '  %-44s %s\n' "pty runs:" "$(tr '\n' ' ' <"$TMP/pty.t")"
}

echo "erase + program + verify 64 KiB (brennwerk-cli auto), over loopback against a pty"
[ -n "$SER2NET" ] || echo "(ser2net not found: its legs are left out)"
echo "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
bench_case "paced 115200 Bd, realistic chip" "${PACED[@]}"
bench_case "unpaced, no chip delays" "${UNPACED[@]}"
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"

#!/usr/bin/env bash
# Times "vt58ctl read" of every field against vt58-sim (paced, 9600 bit/s) and prints three rows:
# against the sum of the frames' wire times and the module's turnarounds (goal: at most 1.1 x),
# against the same fields read with one mbpoll call per field (goal: at most 0.5 x), and through
# modbus-tcp:// to a Modbus TCP server of python3-pymodbus holding the module's registers against
# one mbpoll -m tcp call per field to the same server (goal: at most 0.5 x). The server listens
# on 127.0.0.1 only and is stopped at the end.
# Usage: bench/ctl_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
ctl=${VT58_CTL:-$build/tools/ctl/vt58ctl}
sim=${VT58_SIM:-$build/tools/sim/vt58-sim}
turnaround=5
rate=9600
for program in "$ctl" "$sim"; do
  [ -x "$program" ] || { echo "ctl_bench: $program is not built (give the build folder)" >&2; exit 2; }
done

# shellcheck source=bench/serve.sh
. "$(dirname "$0")/serve.sh"

work=$(mktemp -d)
sim_pid=
server_pid=
cleanup() {
  for pid in $sim_pid $server_pid; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
# Only the simulator's terminal is seen: a private port map and settings folder.
mkdir -p "$work/ports" "$work/config"
export VT58_PORT_MAP=$work/ports XDG_CONFIG_HOME=$work/config

"$sim" --com 1 --turnaround "$turnaround" >"$work/sim.out" 2>"$work/sim.log" </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
tty=$(awk 'NR == 1 { print $1 }' "$work/sim.out")
[ -n "$tty" ] || { echo "ctl_bench: the simulator did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One read, to learn the requests and replies it exchanges from the simulator's log.
log_start=$(wc -l <"$work/sim.log")
"$ctl" read --port COM1 --baud "$rate" >/dev/null
tail -n +"$((log_start + 1))" "$work/sim.log" | grep -E ' (RX|TX) ' >"$work/frames.log"
requests=$(grep -c ' RX ' "$work/frames.log")
replies=$(grep -c ' TX ' "$work/frames.log")
bytes=$(awk '{ for (i = 1; i <= NF; i++) if ($i == "RX" || $i == "TX") n += NF - i }
             END { print n }' "$work/frames.log")
reply_bytes=$(awk '{ for (i = 1; i <= NF; i++) if ($i == "TX") n += NF - i } END { print n }' "$work/frames.log")
# 10 bits a character at 8N1. A pseudo-terminal carries the requests at once and the simulator
# paces only its replies, so the replies' part is printed as well.
ideal_ms=$(awk -v b="$bytes" -v r="$rate" -v n="$replies" -v t="$turnaround" 'BEGIN { printf "%.1f", b * 10 * 1000 / r + n * t }')
paced_ms=$(awk -v b="$reply_bytes" -v r="$rate" -v n="$replies" -v t="$turnaround" 'BEGIN { printf "%.1f", b * 10 * 1000 / r + n * t }')

ctl_ms=$(for _ in $(seq "$runs"); do
  t0=$(now_ns); "$ctl" read --port COM1 --baud "$rate" >/dev/null; t1=$(now_ns)
  echo $(( (t1 - t0) / 1000 ))
done | median | awk '{ printf "%.1f", $1 / 1000 }')

# The same fields, one mbpoll process each, at the module's register numbers: address, baud,
# parity, stop, the two types, the two offsets, the two channels, the module temperature, the ID.
fields=(1 3 9 8 600 601 500 501 40 41 5 33)
mbpoll_ms=
if command -v mbpoll >/dev/null; then
  mbpoll_ms=$(for _ in $(seq "$runs"); do
    t0=$(now_ns)
    for reg in "${fields[@]}"; do
      mbpoll -m rtu -b "$rate" -P none -d 8 -s 1 -a 1 -0 -r "$reg" -c 1 -1 -o 0.5 -q "$tty" >/dev/null
    done
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000 ))
  done | median | awk '{ printf "%.1f", $1 / 1000 }')
fi

printf '%-58s %9s ms  %-30s  %s\n' "vt58ctl read, all fields, vt58-sim paced at $rate bit/s" "$ctl_ms" \
  "wire + turnaround $ideal_ms ms" \
  "$(awk -v a="$ctl_ms" -v b="$ideal_ms" -v q="$requests" -v p="$replies" \
    'BEGIN { printf "%.2f x (goal <= 1.1 x; %d requests, %d replies)", a / b, q, p }'); replies and turnarounds alone $paced_ms ms"
if [ -n "$mbpoll_ms" ]; then
  printf '%-58s %9s ms  %-30s  %s\n' "vt58ctl read against one mbpoll call per field" "$ctl_ms" \
    "mbpoll $mbpoll_ms ms" "$(awk -v a="$ctl_ms" -v b="$mbpoll_ms" 'BEGIN { printf "%.2f x (goal <= 0.5 x)", a / b }')"
else
  printf '%-58s %9s ms  %s\n' "vt58ctl read against one mbpoll call per field" "$ctl_ms" "mbpoll is not installed (scripts/setup)"
fi

# The same fields through modbus-tcp:// to a Modbus TCP server no one here wrote, against one
# mbpoll -m tcp call per field to the same server.
name="11 vt58ctl read, all fields, through modbus-tcp:// to pymodbus, against one mbpoll -m tcp call per field"
if command -v mbpoll >/dev/null && /usr/bin/python3 -c 'import pymodbus' 2>/dev/null; then
  # The system's interpreter, which has the Debian package.
  start_pymodbus() {
    /usr/bin/python3 "$(dirname "$0")/../tests/support/modbus_tcp_server.py" "$1" >"$work/pymodbus.log" 2>&1 &
    started_pid=$!
  }
  serve_free "$work/pymodbus.log" start_pymodbus || { echo "ctl_bench: the pymodbus server did not start" >&2; exit 1; }
  server_pid=$served_pid
  url=modbus-tcp://127.0.0.1:$served_port
  "$ctl" read --port "$url" >/dev/null
  tcp_ms=$(for _ in $(seq "$runs"); do
    t0=$(now_ns); "$ctl" read --port "$url" >/dev/null; t1=$(now_ns)
    echo $(( (t1 - t0) / 1000 ))
  done | median | awk '{ printf "%.1f", $1 / 1000 }')
  mbtcp_ms=$(for _ in $(seq "$runs"); do
    t0=$(now_ns)
    for reg in "${fields[@]}"; do
      mbpoll -m tcp -p "$served_port" -a 1 -0 -r "$reg" -c 1 -1 -o 0.5 -q 127.0.0.1 >/dev/null
    done
    t1=$(now_ns)
    echo $(( (t1 - t0) / 1000 ))
  done | median | awk '{ printf "%.1f", $1 / 1000 }')
  printf '%-58s %9s ms  %-30s  %s\n' "$name" "$tcp_ms" "mbpoll -m tcp $mbtcp_ms ms" \
    "$(awk -v a="$tcp_ms" -v b="$mbtcp_ms" 'BEGIN { printf "%.2f x (goal <= 0.5 x)", a / b }')"
else
  printf '%-58s %9s  %s\n' "$name" "-" "mbpoll or python3-pymodbus is not installed (scripts/setup)"
fi

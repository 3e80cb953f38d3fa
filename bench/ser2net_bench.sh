#!/usr/bin/env bash
# One exchange (a one-register read at 9600 bit/s, as vt58ctl's master makes it) through ser2net
# in raw mode in front of a simulator's terminal, against the same exchange on a second
# simulator's terminal directly, taken in turn in one run (vt58-bench-netexchange). Three times:
# with ser2net as a plain YAML sets it up, with it told to pass on each character at once
# (chardelay: false, and TCP_NODELAY on its side), which leaves what the network line itself
# costs, and with chardelay: false alone, where ser2net's Nagle waits for our acknowledgements.
# Prints the rows as the drivers do (ROW, then tab-separated fields).
# ser2net listens on 127.0.0.1 only and is stopped at the end.
# Usage: bench/ser2net_bench.sh [BUILD_DIR] [EXCHANGES]
set -euo pipefail

here=$(dirname "$0")
build=${1:-build}
count=${2:-200}
sim=${VT58_SIM:-$build/tools/sim/vt58-sim}
driver=$build/bench/vt58-bench-netexchange
for program in "$sim" "$driver"; do
  [ -x "$program" ] || { echo "ser2net_bench: $program is not built (give the build folder)" >&2; exit 2; }
done
command -v ser2net >/dev/null || { echo "ser2net_bench: ser2net is not installed (scripts/setup)" >&2; exit 2; }
# shellcheck source=bench/serve.sh
. "$here/serve.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports" "$work/config"
export VT58_PORT_MAP=$work/ports XDG_CONFIG_HOME=$work/config

# start_sim NAME ARGS...: a simulator; its terminal's path in $work/NAME.tty.
start_sim() {
  local name=$1
  shift
  "$sim" "$@" >"$work/$name.out" 2>"$work/$name.log" </dev/null &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$work/$name.out" ] && break; sleep 0.05; done
  [ -s "$work/$name.out" ] || { echo "ser2net_bench: simulator $name did not start" >&2; cat "$work/$name.log" >&2; exit 1; }
  awk 'NR == 1 { print $1 }' "$work/$name.out" >"$work/$name.tty"
}
start_sim direct --com 1 --quiet
start_sim plain --quiet
start_sim atonce --quiet
start_sim nagle --quiet

# start_ser2net NAME ACCEPTER TTY OPTIONS PORT: one connection, as serve_free starts it.
start_ser2net() {
  local name=$1 accepter=$2 tty=$3 options=$4 port=$5
  {
    printf 'connection: &%s\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
      "$name" "$accepter" "$port" "$tty"
    [ -z "$options" ] || printf '  options:\n%s\n' "$options"
  } >"$work/$name.yaml"
  ser2net -d -u -c "$work/$name.yaml" -P "$work/$name.pid" >"$work/$name.ser2net.log" 2>&1 &
  started_pid=$!
}
start_plain() { start_ser2net plain tcp "$(cat "$work/plain.tty")" "" "$1"; }
start_atonce() { start_ser2net atonce 'tcp(nodelay)' "$(cat "$work/atonce.tty")" '    chardelay: false' "$1"; }
start_nagle() { start_ser2net nagle tcp "$(cat "$work/nagle.tty")" '    chardelay: false' "$1"; }

serve_free "$work/plain.ser2net.log" start_plain || { echo "ser2net_bench: ser2net did not start" >&2; exit 1; }
pids+=("$served_pid")
ln -s "tcp://127.0.0.1:$served_port" "$VT58_PORT_MAP/COM2"
serve_free "$work/atonce.ser2net.log" start_atonce || { echo "ser2net_bench: ser2net did not start" >&2; exit 1; }
pids+=("$served_pid")
ln -s "tcp://127.0.0.1:$served_port" "$VT58_PORT_MAP/COM3"
serve_free "$work/nagle.ser2net.log" start_nagle || { echo "ser2net_bench: ser2net did not start" >&2; exit 1; }
pids+=("$served_pid")
ln -s "tcp://127.0.0.1:$served_port" "$VT58_PORT_MAP/COM4"

"$driver" --local 1 --remote 2 --count "$count" --label "ser2net raw, its defaults" \
  --information "ser2net holds a reply two characters' time before it sends it on"
"$driver" --local 1 --remote 3 --count "$count" --label "ser2net raw, chardelay: false and tcp(nodelay)"
# Without nodelay ser2net sends a reply's rest only once its first character is acknowledged.
"$driver" --local 1 --remote 4 --count "$count" --label "ser2net raw, chardelay: false, its Nagle on"

#!/usr/bin/env bash
# Measures how many samples per second one vt58ctl watch drains from a full spool to a local
# Mosquitto broker (QoS 1, each acknowledged before it leaves the spool), beside mosquitto_pub
# sending the same lines at QoS 1 in the same run (no spool, nothing kept), and prints one row:
#   NAME  VALUE  REFERENCE  RATIO x  GOAL
# The goal is what a station needs: a day's outage of ten modules sampled every second
# (864000 samples) sent within a quarter of an hour, 1000 samples/s.
# Traffic goes to 127.0.0.1 only. Usage: bench/mqtt_drain.sh [BUILD_DIR] [SAMPLES]
set -euo pipefail

build=${1:-build}
samples=${2:-100000}
ctl=${VT58_CTL:-$build/tools/ctl/vt58ctl}
sim=${VT58_SIM:-$build/tools/sim/vt58-sim}
goal=1000
for program in "$ctl" "$sim"; do
  [ -x "$program" ] || { echo "mqtt_drain: $program is not built (give the build folder)" >&2; exit 2; }
done

# shellcheck source=bench/serve.sh
. "$(dirname "$0")/serve.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports" "$work/config" "$work/state"
export VT58_PORT_MAP=$work/ports XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state

# A broker of its own.
start_broker() {
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' "$1" "$(id -un)" \
    >"$work/mosquitto.conf"
  mosquitto -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
  started_pid=$!
}
serve_free "$work/broker.log" start_broker || { echo "mqtt_drain: mosquitto did not start" >&2; cat "$work/broker.log" >&2; exit 1; }
pids+=("$served_pid")
port=$served_port

"$sim" --com 1 --quiet >"$work/sim.out" 2>"$work/sim.log" </dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done

# A spool as a watch leaves it after a long outage: the line naming its broker and topic, then
# one sample line per slot.
awk -v n="$samples" 'BEGIN {
  for (i = 0; i < n; i++)
    printf "{\"time\": \"2026-12-31T%02d:%02d:%02d.%03d+00:00\", \"port\": \"COM1\", \"address\": 1, \"id\": 14972, " \
      "\"ch1.temp\": 25.3, \"ch1.open\": false, \"ch2.temp\": 26.5, \"ch2.open\": false, \"module.temp\": 31.0, " \
      "\"module.open\": false, \"status\": \"ok\", \"response_ms\": 25}\n", i / 36000 % 24, i / 600 % 60, i / 10 % 60, i % 10 * 100
}' >"$work/lines"
header="# vt58ctl spool: mqtt://127.0.0.1:$port bench"
{ echo "$header"; cat "$work/lines"; } >"$work/spool.jsonl"
now_ns() { date +%s%N; }

t0=$(now_ns)
"$ctl" watch --port COM1 --interval 1 --mqtt "mqtt://127.0.0.1:$port" --mqtt-topic bench \
  --mqtt-spool "$work/spool.jsonl" >/dev/null 2>"$work/watch.err" &
watch=$!
pids+=("$watch")
# The spool is cut back to its first line once the broker has acknowledged every line in it.
until [ "$(stat -c %s "$work/spool.jsonl")" -eq $((${#header} + 1)) ]; do
  kill -0 "$watch" 2>/dev/null || { echo "mqtt_drain: the watch ended" >&2; cat "$work/watch.err" >&2; exit 1; }
  sleep 0.01
done
t1=$(now_ns)
kill -TERM "$watch"
wait "$watch" || true

t2=$(now_ns)
mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 -t bench/ref -l <"$work/lines"
t3=$(now_ns)

awk -v n="$samples" -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" -v g="$goal" 'BEGIN {
  watch = n / ((b - a) / 1e9); ref = n / ((d - c) / 1e9)
  printf "vt58ctl watch draining its spool to a local broker, %d samples, QoS 1  %.0f /s  mosquitto_pub -q 1 %.0f /s  %.2f x  >= %d /s  %s\n",
    n, watch, ref, watch / ref, g, (watch >= g ? "pass" : "FAIL")
}'

#!/usr/bin/env bash
# vt58ctl serve in front of vt58-sim (paced): three rows, side by side in one run.
#  1. A Modbus TCP read through the server against the same RTU exchange made directly on the
#     terminal, both by one client that waits 5 ms between requests (the line quiet before
#     each): the median's extra (goal: at most 1 ms).
#  2. 16 Modbus TCP clients reading as fast as they are answered: how busy the server keeps the
#     line (goal: at least 95 %) and the longest a request waited, in exchanges made for others
#     (goal: at most 17); both from the server's summary, with the exchanges a second beside.
#  3. The server's wake-ups with no client for 10 s (goal: none).
# Everything listens on 127.0.0.1 only. Usage: bench/serve_bench.sh [BUILD_DIR] [REQUESTS]
set -euo pipefail

build=${1:-build}
requests=${2:-400}
ctl=${VT58_CTL:-$build/tools/ctl/vt58ctl}
sim=${VT58_SIM:-$build/tools/sim/vt58-sim}
rate=115200
for program in "$ctl" "$sim"; do
  [ -x "$program" ] || { echo "serve_bench: $program is not built (give the build folder)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ports" "$work/config"
export VT58_PORT_MAP=$work/ports XDG_CONFIG_HOME=$work/config

"$sim" --com 1 --quiet --baud "$rate" >"$work/sim.out" 2>"$work/sim.log" </dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
tty=$(awk 'NR == 1 { print $1 }' "$work/sim.out")
[ -n "$tty" ] || { echo "serve_bench: the simulator did not start" >&2; cat "$work/sim.log" >&2; exit 1; }

# start_server ARGS...: vt58ctl serve on COM1; its listener's port in $port, its pid in $server.
start_server() {
  "$ctl" serve --port COM1 --baud "$rate" --listen modbus-tcp://127.0.0.1:0 "$@" >"$work/serve.out" 2>"$work/serve.err" &
  server=$!
  pids+=("$server")
  for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.05; done
  port=$(sed -n 's|^modbus-tcp://127.0.0.1:||p' "$work/serve.out")
  [ -n "$port" ] || { echo "serve_bench: the server did not start" >&2; cat "$work/serve.err" >&2; exit 1; }
}
stop_server() {
  kill -TERM "$server"
  wait "$server" 2>/dev/null || true
}

cat >"$work/client.py" <<'PY'
import os, socket, statistics, sys, termios, time, select

def crc(frame):
    c = 0xFFFF
    for b in frame:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return bytes(frame) + bytes([c & 0xFF, c >> 8])

# Channel 1 and 2: 01 03 00 28 00 02, a reply of 9 bytes (RTU) or 13 (Modbus TCP).
PDU = bytes([1, 3, 0, 0x28, 0, 2])

def read_exactly(read, n):
    got = b''
    while len(got) < n:
        chunk = read(n - len(got))
        if not chunk:
            raise SystemExit('the other end closed')
        got += chunk
    return got

def direct(tty, count):
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
    # The simulator hears only what comes at its module's rate.
    attrs[4] = attrs[5] = termios.B115200
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    frame = crc(PDU)
    def read(n):
        if not select.select([fd], [], [], 2)[0]:
            raise SystemExit('no reply on the terminal')
        return os.read(fd, n)
    times = []
    for _ in range(count):
        time.sleep(0.005)
        t = time.perf_counter()
        os.write(fd, frame)
        read_exactly(read, 9)
        times.append(time.perf_counter() - t)
    os.close(fd)
    return times

def mbap(port, count, pause):
    s = socket.create_connection(('127.0.0.1', port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for i in range(count):
        if pause:
            time.sleep(pause)
        adu = bytes([i >> 8 & 0xFF, i & 0xFF, 0, 0, 0, 6]) + PDU
        t = time.perf_counter()
        s.sendall(adu)
        reply = read_exactly(s.recv, 13)
        times.append(time.perf_counter() - t)
        if reply[:2] != adu[:2] or reply[7] != 3:
            raise SystemExit('wrong reply %s' % reply.hex())
    s.close()
    return times

mode = sys.argv[1]
if mode == 'direct':
    print('%.3f' % (statistics.median(direct(sys.argv[2], int(sys.argv[3]))) * 1000))
elif mode == 'mbap':
    print('%.3f' % (statistics.median(mbap(int(sys.argv[2]), int(sys.argv[3]), 0.005)) * 1000))
else:
    # As fast as answered, for a time: the number of replies.
    end = time.time() + float(sys.argv[3])
    s = socket.create_connection(('127.0.0.1', int(sys.argv[2])))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    n = 0
    while time.time() < end:
        s.sendall(bytes([n >> 8 & 0xFF, n & 0xFF, 0, 0, 0, 6]) + PDU)
        read_exactly(s.recv, 13)
        n += 1
    print(n)
PY

echo "serve_bench: 1 latency ($requests requests each way)" >&2
direct_ms=$(python3 "$work/client.py" direct "$tty" "$requests")
start_server
served_ms=$(python3 "$work/client.py" mbap "$port" "$requests")
stop_server
extra=$(awk -v a="$served_ms" -v b="$direct_ms" 'BEGIN { printf "%.3f", a - b }')
printf '%-62s %8s ms  %-22s  %s\n' "Modbus TCP read through serve, $rate bit/s, median" "$served_ms" \
  "direct $direct_ms ms" "extra $extra ms ($(awk -v e="$extra" 'BEGIN { print (e <= 1) ? "pass" : "FAIL" }'), goal <= 1 ms)"

seconds=10
echo "serve_bench: 2 sixteen clients for $seconds s" >&2
start_server
for i in $(seq 16); do python3 "$work/client.py" flood "$port" "$seconds" >"$work/flood.$i" & done
wait $(jobs -p | grep -v -x -e "$server" -e "${pids[0]}") 2>/dev/null || true
stop_server
total=$(cat "$work"/flood.* | awk '{ n += $1 } END { print n }')
least=$(cat "$work"/flood.* | sort -n | head -1)
most=$(cat "$work"/flood.* | sort -n | tail -1)
summary=$(grep 'requests from' "$work/serve.err")
busy=$(sed -n 's/.*line busy \([0-9.]*\) %.*/\1/p' <<<"$summary")
wait_x=$(sed -n 's/.*the longest wait \([0-9]*\) exchanges.*/\1/p' <<<"$summary")
printf '%-62s %8s %%   %-22s  %s\n' "16 clients as fast as answered: line busy" "$busy" \
  "$(awk -v n="$total" -v s="$seconds" 'BEGIN { printf "%.0f exchanges/s", n / s }')" \
  "$(awk -v b="$busy" 'BEGIN { print (b >= 95) ? "pass" : "FAIL" }') (goal >= 95 %); replies per client $least to $most"
printf '%-62s %8s     %-22s  %s\n' "16 clients: the longest wait, in exchanges for others" "$wait_x" "" \
  "$(awk -v w="$wait_x" 'BEGIN { print (w <= 17) ? "pass" : "FAIL" }') (goal <= 17)"

echo "serve_bench: 3 idle for 10 s" >&2
start_server
sleep 0.5
switches() { awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }' /proc/"$server"/status; }
before=$(switches)
sleep 10
after=$(switches)
stop_server
printf '%-62s %8s     %-22s  %s\n' "serve with no client and no watch: wake-ups in 10 s" "$((after - before))" "" \
  "$( [ "$((after - before))" -eq 0 ] && echo pass || echo FAIL ) (goal 0)"

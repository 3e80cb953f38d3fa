# shellcheck shell=bash
# Sourced by the bench scripts: a server of someone else's listening on 127.0.0.1 at a free port.
# serve_free LOG START: from a random start, takes a port nothing answers on, runs START PORT
# (a function that starts the server in the background, writing to LOG, and sets started_pid),
# and waits up to 10 s until the port accepts. Where the server ends or logs that the address is
# in use, it is stopped and the next port tried. Sets served_port and served_pid; returns 1 when
# no server came up in 20 tries.

accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# stop_pid PID: SIGTERM, then SIGKILL when it has not ended within 2 s; waits for it.
stop_pid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 40); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

serve_free() {
  local log=$1 start=$2 port
  served_port='' served_pid=''
  for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    accepts "$port" && continue
    started_pid=
    "$start" "$port"
    for _ in $(seq 200); do
      if accepts "$port" && ! grep -q 'in use' "$log" 2>/dev/null; then
        # shellcheck disable=SC2034 # read by the caller
        served_port=$port served_pid=$started_pid
        return 0
      fi
      kill -0 "$started_pid" 2>/dev/null || break
      grep -q 'in use' "$log" 2>/dev/null && break
      sleep 0.05
    done
    stop_pid "$started_pid"
  done
  return 1
}

# Starting and stopping ser2net for the demo scripts (sourced, not run): a serial port served over
# RFC 2217 on 127.0.0.1.

# free_tcp_port: prints a TCP port on 127.0.0.1 that nothing listens on right now.
free_tcp_port() {
  local candidate
  for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  echo "no free TCP port found on 127.0.0.1" >&2
  return 1
}

# start_ser2net DIR DEVICE: serves DEVICE (4800 8N1, no modem lines) as RFC 2217 on a free port of
# 127.0.0.1, its configuration and log in DIR; sets ser2net_pid, and remote_port to
# rfc2217://127.0.0.1:PORT. Fails when ser2net is missing or does not listen within 10 s.
start_ser2net() {
  local dir=$1 device=$2 tcp_port
  if ! command -v ser2net >/dev/null; then
    echo "ser2net is not installed (scripts/install-deps.sh core installs it)" >&2
    return 1
  fi
  tcp_port=$(free_tcp_port)
  cat >"$dir/ser2net.yaml" <<YAML
connection: &demo
  accepter: telnet(rfc2217),tcp,127.0.0.1,$tcp_port
  connector: serialdev,$device,4800n81,local
YAML
  # -n: in the foreground (a child of this script); -u: no UUCP lock files. In a session of its
  # own, as the simulator: a Ctrl-C reaches the tool, and the script stops ser2net.
  setsid ser2net -n -u -c "$dir/ser2net.yaml" >"$dir/ser2net.log" 2>&1 &
  ser2net_pid=$!
  remote_port="rfc2217://127.0.0.1:$tcp_port"
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$tcp_port") 2>/dev/null && return 0
    if ! kill -0 "$ser2net_pid" 2>/dev/null; then
      cat "$dir/ser2net.log" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "ser2net did not listen on 127.0.0.1:$tcp_port within 10 s" >&2
  return 1
}

# stop_ser2net: stops the ser2net that start_ser2net started, if any.
stop_ser2net() {
  if [[ -n ${ser2net_pid:-} ]]; then
    kill "$ser2net_pid" 2>/dev/null || true
    wait "$ser2net_pid" 2>/dev/null || true
    ser2net_pid=
  fi
}

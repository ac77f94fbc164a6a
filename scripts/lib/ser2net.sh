# The real ser2net serving a pseudo-terminal over RFC 2217 on 127.0.0.1, for the scripts that
# update the simulator through a remote port (sourced, not run).
# shellcheck source=bounds.sh
source "$(dirname "${BASH_SOURCE[0]}")/bounds.sh"

# free_tcp_port: prints a TCP port of 127.0.0.1 that nothing listens on now.
free_tcp_port() {
  local candidate
  for _ in $(seq 1 50); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      echo "$candidate"
      return 0
    fi
  done
  echo "no free TCP port on 127.0.0.1" >&2
  return 1
}

# start_ser2net DEVICE DIR [CHARDELAY]: ser2net in the background serving DEVICE (4800 8N1, no
# modem lines, chardelay CHARDELAY: false, as the README advises a port server for the device,
# unless told true, ser2net's own default) as telnet(rfc2217) on a free port of 127.0.0.1, its
# configuration and log in DIR; sets
# ser2net_pid, and remote_port to rfc2217://127.0.0.1:PORT once it listens. A port that another
# program took between the choice and ser2net's start is given up for another.
start_ser2net() {
  local device=$1 dir=$2 chardelay=${3:-false} tcp_port
  command -v ser2net >/dev/null ||
    { echo "ser2net is missing (scripts/install-deps.sh core installs it)" >&2; return 1; }
  for _ in 1 2 3; do
    tcp_port=$(free_tcp_port) || return 1
    cat >"$dir/ser2net.yaml" <<YAML
connection: &remote
  accepter: telnet(rfc2217),tcp,127.0.0.1,$tcp_port
  connector: serialdev,$device,4800n81,local
  options:
    chardelay: $chardelay
YAML
    # -n: in the foreground (a child of this script); -u: no UUCP lock files. In a session of
    # its own, as the simulator: a Ctrl-C reaches the tool alone, and the script stops ser2net.
    setsid ser2net -n -u -c "$dir/ser2net.yaml" >"$dir/ser2net.log" 2>&1 &
    ser2net_pid=$!
    for _ in $(seq 1 100); do  # 10 s
      if (exec 3<>"/dev/tcp/127.0.0.1/$tcp_port") 2>/dev/null; then
        remote_port="rfc2217://127.0.0.1:$tcp_port"
        return 0
      fi
      kill -0 "$ser2net_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_ser2net
  done
  echo "ser2net did not come up: $(cat "$dir/ser2net.log")" >&2
  return 1
}

# stop_ser2net: stops the ser2net that start_ser2net started, if any.
stop_ser2net() {
  if [[ -n ${ser2net_pid:-} ]]; then
    stop_pid "$ser2net_pid"
    ser2net_pid=
  fi
}

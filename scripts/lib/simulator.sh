# Starting and stopping orvan-devsim for the demo scripts (sourced, not run).
# shellcheck source=bounds.sh
source "$(dirname "${BASH_SOURCE[0]}")/bounds.sh"

# start_simulator DEVSIM DIR ARGS...: starts the simulator in the background with ARGS, its
# output in DIR; sets sim_pid, and port to the path it serves. Fails when it does not start.
start_simulator() {
  local devsim=$1 dir=$2
  shift 2
  # In a session of its own: a Ctrl-C at the terminal reaches the tool, not the device, and the
  # script's own exit stops the simulator.
  setsid "$devsim" "$@" >"$dir/devsim.out" 2>"$dir/devsim.err" &
  sim_pid=$!
  port=
  for _ in $(seq 300); do  # 30 s: a loaded machine may start it slowly
    port=$(head -n 1 "$dir/devsim.out" 2>/dev/null || true)
    [[ -n $port ]] && return 0
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      cat "$dir/devsim.err" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "the simulator did not name its port within 30 s" >&2
  return 1
}

# stop_simulator: stops the simulator that start_simulator started, if any.
stop_simulator() {
  if [[ -n ${sim_pid:-} ]]; then
    stop_pid "$sim_pid"
    sim_pid=
  fi
}

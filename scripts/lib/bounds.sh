# Bounds for the scripts' waits (sourced, not run): an overall limit for a whole script, and the
# end of a process that the script started, which never waits for ever.
# shellcheck shell=bash

# overall_limit SECONDS COMMAND...: once the script has run SECONDS more, COMMAND runs in it (as
# a trap, so a call that is running then ends within its own bound first); COMMAND is to report
# what it saw and exit. stop_overall_limit ends the watch.
overall_limit() {
  local seconds=$1 main=$$
  shift
  # shellcheck disable=SC2064  # the command is fixed now
  trap "$*" USR1
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$seconds" &
    sleeper=$!
    wait "$sleeper"
    kill -USR1 "$main"
  ) &
  overall_limit_pid=$!
}
stop_overall_limit() {
  [ -n "${overall_limit_pid:-}" ] || return 0
  kill "$overall_limit_pid" 2>/dev/null || true
  wait "$overall_limit_pid" 2>/dev/null || true
  overall_limit_pid=""
}

# stop_pid PID: asks a process that this script started to end (SIGTERM, on which the simulator
# writes its report), kills it after 10 s, and reaps it.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "process $pid did not end within 10 s of SIGTERM: killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

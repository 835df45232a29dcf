# Sourced by the benchmarks that run the vozeraz binary as a host does. start_session BINARY
# ARGS...: starts it with standard input from the fifo $work/control (held open as fd 3: "stop"
# goes there), its lines in $work/lines and standard error in $work/stderr, sets $pid, and
# returns once READY is written; exits the script when vozeraz ends first or 10 minutes pass.
start_session() {
  rm -f "$work/control"
  mkfifo "$work/control"
  "$@" < "$work/control" > "$work/lines" 2> "$work/stderr" &
  pid=$!
  exec 3> "$work/control"
  for _ in $(seq 1200); do
    grep -q '^READY' "$work/lines" 2> /dev/null && return 0
    kill -0 "$pid" 2> /dev/null || { cat "$work/stderr"; echo "vozeraz ended before READY" >&2; exit 1; }
    sleep 0.5
  done
  echo "no READY within 10 minutes" >&2
  exit 1
}

#!/usr/bin/env bash
# Calls on laptop speakers as a new user has them, live: the vozeraz binary in mode both on a
# private PulseAudio whose loopback takes what the speakers play into the microphone 150 ms later
# (the monitor at 80 %), each call a fresh session; the remote side says three speechocean762
# sentences (a call's own), the user says nothing. Every word written under "you" is the echo
# leaking. Prints, per call, the words under "you" and the measured echo delay, then the total.
# usage: bench/live_echo.sh VOZERAZ_BINARY MODEL [CALLS]   (MODEL: a hub name or a folder)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: bench/live_echo.sh VOZERAZ_BINARY MODEL [CALLS]" >&2; exit 2; }
binary=$(realpath "$1") model=$2 calls=${3:-6}
[ -e "$model" ] && model=$(realpath "$model")
cd "$(dirname "$0")/.."
sentences=(../shared/speech/speechocean762/*.flac)
[ ${#sentences[@]} -ge $((calls * 3)) ] || { echo "too few speechocean762 sentences in ../shared/speech" >&2; exit 1; }

source scripts/pulse-server.sh
source bench/vozeraz_session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-live-echo-XXXXXX")
pid=
trap 'exec 3>&- 2>/dev/null; [ -z "$pid" ] || kill "$pid" 2>/dev/null; stop_pulse_server; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
pactl load-module module-loopback source=speakers.monitor sink=mic_in latency_msec=150 > /dev/null
pactl set-source-volume speakers.monitor 80%

total=0 remote=0
for call in $(seq "$calls"); do
  VOZERAZ_DEBUG=1 start_session "$binary" --no-adapt --model "$model" en-US 1 both
  for i in 0 1 2; do
    paplay -d speakers "${sentences[$(( (call - 1) * 3 + i ))]}"
    sleep 1.5
  done
  sleep 3
  echo stop >&3
  exec 3>&-
  wait "$pid" || { echo "vozeraz ended with status $?" >&2; exit 1; }
  pid=
  leaked=$( (grep '^SEGMENT you: ' "$work/lines" || true) | sed 's/^SEGMENT you: //' | wc -w)
  them=$( (grep '^SEGMENT speaker' "$work/lines" || true) | wc -l)
  delay=$( (grep -o "echo delay [-0-9]* ms [a-z' ]*" "$work/stderr" || true) | paste -sd';')
  echo "call $call: $leaked words under you, $them remote segments; $delay"
  (grep '^SEGMENT you: ' "$work/lines" || true) | sed 's/^/  /'
  total=$((total + leaked)) remote=$((remote + them))
done
echo "total: $total words under you in $calls calls ($remote remote segments written)"

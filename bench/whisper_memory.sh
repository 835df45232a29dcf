#!/usr/bin/env bash
# Memory over a long call on the Whisper engine, as a host runs it: the vozeraz binary in mode
# both on a private audio server, both sides talking at once (speechocean762's sentences played
# into the microphone and into the speakers, 1.5 s apart, each side in its own order), for
# MINUTES. Resident memory is read every 5 s; it rises and falls by tens of MiB as windows are
# decoded, so each minute's lowest and highest are printed, and the growth of the lowest from
# the run's first tenth to its last (what stays resident) is checked against the target (flat:
# within 10 MiB), the highest's beside it. The segments each side wrote are counted, so that a
# run that heard nothing cannot pass; an ERROR line fails it.
# usage: bench/whisper_memory.sh VOZERAZ_BINARY MODEL MINUTES
set -euo pipefail
[ $# = 3 ] || { echo "usage: bench/whisper_memory.sh VOZERAZ_BINARY MODEL MINUTES" >&2; exit 2; }
binary=$(realpath "$1") model=$2 minutes=$3
[ -e "$model" ] && model=$(realpath "$model")  # a folder; else a hub name
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "MINUTES: a whole number of minutes, at least 1" >&2; exit 2; }
cd "$(dirname "$0")/.."
sentences=(../shared/speech/speechocean762/*.flac)
[ ${#sentences[@]} -gt 1 ] || { echo "no speechocean762 sentences in ../shared/speech" >&2; exit 1; }

source scripts/pulse-server.sh
source bench/vozeraz_session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-memory-XXXXXX")
players=()
# A player is a subshell; its paplay goes with it.
stop_players() {  # each stopped first, so that it starts no paplay once its own is gone
  for p in "${players[@]}"; do kill -STOP "$p" 2>/dev/null; pkill -P "$p" 2>/dev/null; kill -KILL "$p" 2>/dev/null; done
  players=()
  true
}
trap 'stop_players; exec 3>&- 2>/dev/null; stop_pulse_server; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
start_session "$binary" --no-adapt --model "$model" en-US 1 both

play() {  # play SINK FIRST: the sentences into SINK, round and round, starting at the FIRST-th
  local sink=$1 i=$2
  while :; do
    paplay -d "$sink" "${sentences[$((i % ${#sentences[@]}))]}"
    sleep 1.5
    i=$((i + 1))
  done
}
play mic_in 0 & players+=($!); disown
play speakers $((${#sentences[@]} / 2)) & players+=($!); disown

lowest=() highest=()
for minute in $(seq "$minutes"); do
  low=0 high=0
  for _ in $(seq 12); do
    sleep 5
    kill -0 "$pid" 2> /dev/null || { tail -5 "$work/stderr"; echo "vozeraz ended after $minute minutes" >&2; exit 1; }
    kib=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
    [ "$low" = 0 ] || [ "$kib" -lt "$low" ] && low=$kib
    [ "$kib" -gt "$high" ] && high=$kib
  done
  lowest+=("$low") highest+=("$high")
  echo "minute $minute: $((low / 1024)) to $((high / 1024)) MiB resident, $(grep -c '^SEGMENT' "$work/lines") segments"
done
stop_players
echo stop >&3
exec 3>&-
wait "$pid" || { echo "vozeraz ended with status $?" >&2; exit 1; }

# The change of the least (or the most) of the first tenth's minutes to the last tenth's, MiB.
growth() {
  local -n values=$1
  local tenth=$(( (${#values[@]} + 9) / 10 )) first last i
  first=${values[0]} last=${values[-1]}
  for ((i = 0; i < tenth; ++i)); do
    if [ "$2" = least ]; then
      [ "${values[i]}" -lt "$first" ] && first=${values[i]}
      [ "${values[-1 - i]}" -lt "$last" ] && last=${values[-1 - i]}
    else
      [ "${values[i]}" -gt "$first" ] && first=${values[i]}
      [ "${values[-1 - i]}" -gt "$last" ] && last=${values[-1 - i]}
    fi
  done
  awk -v a="$first" -v b="$last" 'BEGIN { printf "%.1f", (b - a) / 1024 }'
}
growth=$(growth lowest least)
peak=$(growth highest most)
you=$(grep -c '^SEGMENT you' "$work/lines" || true)
them=$(grep -c '^SEGMENT speaker' "$work/lines" || true)
errors=$(grep -c '^ERROR' "$work/lines" || true)
echo "segments: $you under you, $them under the remote speakers; $errors ERROR lines"
status=0
if [ "$errors" != 0 ]; then
  grep '^ERROR' "$work/lines" | sort | uniq -c | head || true
  status=1
fi
echo "        the most of the first tenth to the most of the last: $peak MiB"
if awk -v g="$growth" 'BEGIN { exit !(g <= 10) }' && [ "$you" -gt 0 ] && [ "$them" -gt 0 ]; then
  echo "  ok    resident memory's growth, least of the first tenth of $minutes minutes to least of the last: $growth MiB (target <= 10)"
else
  echo "  MISS  resident memory's growth, least of the first tenth of $minutes minutes to least of the last: $growth MiB (target <= 10; both sides written)"
  status=1
fi
exit $status

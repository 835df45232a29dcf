#!/usr/bin/env bash
# The live demo: installs what is missing, builds, starts a private PulseAudio server (with
# --pipewire: PipeWire and its PulseAudio server) and plays a short call into it (your voice into
# the microphone, two remote voices into the speakers) while vozeraz dictates in mode "both".
# Works on any machine, also one without a sound card.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  --pipewire) export AUDIO_SERVER=pipewire ;;
  "") ;;
  *) echo "usage: scripts/demo.sh [--pipewire]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
echo "building vozeraz (its output goes to build-demo.log)" >&2
scripts/build.sh build-demo --target vozeraz -- -DBUILD_TESTING=OFF -DVOZERAZ_BENCHMARKS=OFF > build-demo.log 2>&1 ||
  { cat build-demo.log; exit 1; }

source scripts/pulse-server.sh
voices=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-voices-XXXXXX")
fifo=$voices/control
trap 'exec 3>&- 2>/dev/null; stop_pulse_server; rm -rf "$voices"' EXIT

say() {  # say VOICE SINK TEXT: speaks the text with a flite voice into a sink, in real time
  flite -voice "$1" -t "$3" -o "$voices/line.wav"
  printf '%-8s %s\n' "[$1]" "$3" >&2
  paplay -d "$2" "$voices/line.wav"
  sleep 1.6
}

mkfifo "$fifo"
# In a terminal, partial results rewrite one line; everything else is printed as it comes.
show() {
  if [ -t 1 ]; then
    awk '/^PARTIAL /{printf "\r\033[K    vozeraz | %s", $0; fflush(); next} {printf "\r\033[K    vozeraz | %s\n", $0; fflush()}'
  else
    sed -u 's/^/    vozeraz | /'
  fi
}
# The microphone hears synthetic voices: nothing of them is learned as your voice.
build-demo/vozeraz --no-adapt en-US 1 both < "$fifo" | tee "$voices/lines" | show &
vozeraz=$!
exec 3> "$fifo"
# The call starts once vozeraz is ready: its first run downloads the model first.
until grep -q '^READY' "$voices/lines" 2> /dev/null; do
  kill -0 "$vozeraz" 2> /dev/null || { wait "$vozeraz"; exit 1; }
  sleep 0.2
done
echo "A call on a private ${AUDIO_SERVER:-pulseaudio} server: you speak into the microphone, two colleagues answer through the speakers." >&2
say awb mic_in "Good morning everyone, thank you for joining the call."
say rms speakers "The quick brown fox jumps over the lazy dog."
say slt speakers "Please send the report to the finance team by Friday."
say awb mic_in "Thanks, I will send it tomorrow morning."
echo stop >&3
exec 3>&-
wait "$vozeraz"

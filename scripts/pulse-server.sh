# Sourced by the demo: starts a private PulseAudio server in a temporary folder, with a null
# sink "speakers" (the default sink: the computer's output) and a null sink "mic_in" whose
# monitor, as "microphone", is the default source. A desktop's own server is never touched.
# Sets PULSE_SERVER for what runs after it; stop_pulse_server ends it.
pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-pulse-XXXXXX")
cat > "$pulse_dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000
load-module module-null-sink sink_name=mic_in rate=48000
load-module module-remap-source source_name=microphone master=mic_in.monitor
set-default-sink speakers
set-default-source microphone
PA
mkdir -p "$pulse_dir/runtime"
HOME=$pulse_dir XDG_RUNTIME_DIR=$pulse_dir/runtime XDG_CONFIG_HOME=$pulse_dir/config \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  --log-target="file:$pulse_dir/server.log" -F "$pulse_dir/server.pa" &
pulse_pid=$!
export PULSE_SERVER=unix:$pulse_dir/native PULSE_COOKIE=$pulse_dir/cookie
for _ in $(seq 200); do [ -S "$pulse_dir/native" ] && break; sleep 0.05; done
[ -S "$pulse_dir/native" ] || { echo "the private PulseAudio server did not start" >&2; exit 1; }

stop_pulse_server() {
  kill "$pulse_pid" 2>/dev/null || true
  wait "$pulse_pid" 2>/dev/null || true
  rm -rf "$pulse_dir"
}

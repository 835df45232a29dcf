# Sourced by the demo and the benchmarks: starts a private audio server in a temporary folder,
# PulseAudio, or with AUDIO_SERVER=pipewire PipeWire with its session manager and its PulseAudio
# server (each with its own runtime folder and session bus). Either way it has a null sink
# "speakers" (the default sink: the computer's output) and a null sink "mic_in" whose monitor,
# as "microphone", is the default source. A desktop's own server is never touched.
# Sets PULSE_SERVER for what runs after it; stop_pulse_server ends it.
pulse_dir=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-pulse-XXXXXX")
mkdir -p "$pulse_dir/runtime"
chmod 700 "$pulse_dir/runtime"
server_pids=()
server_env=(HOME="$pulse_dir" XDG_RUNTIME_DIR="$pulse_dir/runtime" XDG_CONFIG_HOME="$pulse_dir/config"
            XDG_STATE_HOME="$pulse_dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$pulse_dir/bus")

wait_for() {  # wait_for PATH WHAT
  for _ in $(seq 400); do [ -e "$1" ] && return 0; sleep 0.05; done
  echo "the private $2 did not start" >&2
  exit 1
}

if [ "${AUDIO_SERVER:-pulseaudio}" = pipewire ]; then
  socket=$pulse_dir/runtime/pulse/native
  env "${server_env[@]}" dbus-daemon --session --nofork --nopidfile --address="unix:path=$pulse_dir/bus" \
    > "$pulse_dir/dbus.log" 2>&1 &
  server_pids+=($!)
  wait_for "$pulse_dir/bus" "session bus"
  env "${server_env[@]}" pipewire > "$pulse_dir/pipewire.log" 2>&1 &
  server_pids+=($!)
  wait_for "$pulse_dir/runtime/pipewire-0" "PipeWire server"
  env "${server_env[@]}" wireplumber > "$pulse_dir/wireplumber.log" 2>&1 &
  server_pids+=($!)
  env "${server_env[@]}" pipewire-pulse > "$pulse_dir/pipewire-pulse.log" 2>&1 &
  server_pids+=($!)
  wait_for "$socket" "PipeWire PulseAudio server"
  export PULSE_SERVER=unix:$socket PULSE_COOKIE=$pulse_dir/cookie
  pactl load-module module-null-sink sink_name=speakers rate=48000 > /dev/null
  pactl load-module module-null-sink sink_name=mic_in rate=48000 > /dev/null
  pactl load-module module-remap-source source_name=microphone master=mic_in.monitor > /dev/null
  pactl set-default-sink speakers
  pactl set-default-source microphone
  for _ in $(seq 400); do pactl info | grep -q '^Default Source: microphone$' && break; sleep 0.05; done
else
  cat > "$pulse_dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$pulse_dir/native auth-anonymous=1
load-module module-null-sink sink_name=speakers rate=48000
load-module module-null-sink sink_name=mic_in rate=48000
load-module module-remap-source source_name=microphone master=mic_in.monitor
set-default-sink speakers
set-default-source microphone
PA
  env "${server_env[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    --log-target="file:$pulse_dir/server.log" -F "$pulse_dir/server.pa" &
  server_pids+=($!)
  wait_for "$pulse_dir/native" "PulseAudio server"
  export PULSE_SERVER=unix:$pulse_dir/native PULSE_COOKIE=$pulse_dir/cookie
fi

stop_pulse_server() {
  kill "${server_pids[@]}" 2>/dev/null || true
  wait "${server_pids[@]}" 2>/dev/null || true
  rm -rf "$pulse_dir"
}

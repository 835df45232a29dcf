#!/usr/bin/env bash
# Installs what vozeraz needs to build, run its demo and run its tests, on Debian 12.
# Packages already present are left alone; apt-get runs only when something is missing.
set -euo pipefail

packages=(
  # build
  g++ cmake make pkg-config
  # the Debian package (dpkg-shlibdeps, file) and the manual page check (man)
  dpkg-dev file man-db
  # the libraries behind the platform layer and the back ends, and the word lists of written text
  libpocketsphinx-dev pocketsphinx-en-us libpulse-dev libsoxr-dev libsndfile1-dev libicu-dev libasio-dev
  libespeak-ng-dev flite1-dev libspeexdsp-dev nlohmann-json3-dev
  wamerican wbritish
  # the neural recogniser's matrix products (f32 and int8) and its text's compression check
  libopenblas-dev libdnnl-dev zlib1g-dev
  # getting models from the Hugging Face hub (curl: the tests' hub cache, scripts/fetch-hub-model.sh)
  libcurl4-openssl-dev curl
  # the model tools that enrolment runs (bw, map_adapt; sphinx_fe; pocketsphinx_mdef_convert)
  sphinxtrain sphinxbase-utils pocketsphinx
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the JSON Schema of the events, which a test validates a live session's events against;
  # LibriVox clips with their transcription, on which bench/run.sh measures word confidence
  python3-jsonschema pocketsphinx-testdata
  # sounds that are no speech (a game's applause, typing, snoring and music; music on hold) and a
  # real voice recorded in telephone band with its transcription, on which a test and bench/non_speech.py
  # check that such sounds write no words and speech keeps its own, and tests and the bench check
  # that the voice's listed names are found where it says them and nowhere else
  frozen-bubble-data asterisk-moh-opsound-wav asterisk-core-sounds-en-wav asterisk-core-sounds-en
  # WebRTC's echo canceller, measured beside ours in bench/echo_bench
  libwebrtc-audio-processing-dev
  # the audio servers (PulseAudio; PipeWire with its PulseAudio server), speech and sound tools
  # the demo and the tests use
  pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon
  flite sox libsox-fmt-base aubio-tools time python3
  # the locale sources a test builds a decimal-comma locale from
  locales
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# As root apt-get runs as it is; otherwise through sudo, and without sudo nothing can install.
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "vozeraz needs these Debian packages: ${missing[*]}" >&2
    echo "install them as root: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
# apt's own output goes to a log, shown only when it fails: a new user sees one line.
log=$(mktemp "${TMPDIR:-/tmp}/vozeraz-install-XXXXXX")
echo "installing ${#missing[@]} Debian packages (a few minutes the first time)" >&2
if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
         --no-install-recommends "${missing[@]}"; } > "$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "installing failed: apt-get's whole output is in $log" >&2
  exit 1
fi
rm -f "$log"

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
  libespeak-ng-dev flite1-dev libspeexdsp-dev
  wamerican wbritish
  # the model tools that enrolment runs (bw, map_adapt; sphinx_fe; pocketsphinx_mdef_convert)
  sphinxtrain sphinxbase-utils pocketsphinx
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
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

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2

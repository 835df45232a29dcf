#!/usr/bin/env bash
# Runs examples/host.py once against a session without audio, as a user would: it starts
# vozeraz, says it is listening, and on Ctrl-C (SIGINT) has vozeraz stop and prints the FINAL text.
# usage: scripts/check-host-example.sh VOZERAZ_BINARY
set -euo pipefail
binary=${1:?usage: check-host-example.sh VOZERAZ_BINARY}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh home: the user's word list, voice profile or model folders must not change the outcome.
export HOME=$work XDG_CONFIG_HOME=$work/.config XDG_DATA_HOME=$work/.local/share XDG_CACHE_HOME=$work/.cache
unset VOZERAZ_MODEL_DIRS VOZERAZ_DEBUG TAVROSEN_VOZERAZ_DEBUG
# The embedded recogniser: the check is of the host's side of the protocol, which needs no model
# download.
export VOZERAZ_MODEL=pocketsphinx
for format in "" --json; do
  python3 "$here/examples/host.py" --vozeraz "$binary" $format en-US 0 none > "$work/out" 2> "$work/err" &
  host=$!
  for _ in $(seq 200); do grep -q '^listening' "$work/err" && break; sleep 0.1; done
  grep -q '^listening' "$work/err" || { echo "waited 20 s for the host to say it is listening"; cat "$work/err"; exit 1; }
  kill -INT "$host"
  status=0
  wait "$host" || status=$?
  [ "$status" -eq 0 ] || { echo "the host exited with status $status"; cat "$work/err"; exit 1; }
  grep -qx 'final: (nothing more was said)' "$work/out" || { echo "no final text:"; cat "$work/out"; exit 1; }
done
echo "host example: READY, Ctrl-C, FINAL, in text and in JSON"

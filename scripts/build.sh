#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh DIR [--target T]... [-- cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
target=()
while [ "${1:-}" = "--target" ]; do
  target+=(--target "$2")
  shift 2
done
[ "${1:-}" = "--" ] && shift
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > "$dir.configure.log" 2>&1 || {
  cat "$dir.configure.log" >&2
  exit 1
}
cmake --build "$dir" -j "$(nproc)" "${target[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   scripts/test.sh        the normal build (with the benchmarks built, not run) and its tests:
#                          what a contributor runs before a commit
#   scripts/test.sh --all  that, then the Debian package and its check, the whole suite under
#                          AddressSanitizer with UndefinedBehaviorSanitizer, and under
#                          ThreadSanitizer: what CI runs
# Each test has its own deadline (tests/CMakeLists.txt); a build's output goes to DIR.build.log,
# shown only when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
case "${1:-}" in
  --all) all=true ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--all]" >&2; exit 2 ;;
esac
scripts/install-deps.sh

# run_suite DIR JOBS [cmake options…]: JOBS tests at a time. Most tests wait on audio played in
# real time, so the normal build runs 4 at once on two cores (1.3 cores busy); the sanitizer
# builds take more CPU per test, and tests that need the decoder to keep up with the audio (its
# partial results) would fail with more at once.
run_suite() {
  local dir=$1 jobs=$2
  shift 2
  echo "== $dir: building" >&2
  scripts/build.sh "$dir" -- "$@" > "$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
  echo "== $dir: testing" >&2
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build 4 -DBUILD_TESTING=ON -DVOZERAZ_BENCHMARKS=ON
$all || exit 0
echo "== build: the Debian package" >&2
cmake --build build --target package > build.package.log 2>&1 || { tail -n 40 build.package.log; exit 1; }
scripts/check-package.sh build
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan 3 -DBUILD_TESTING=ON -DVOZERAZ_SANITIZE=address -DVOZERAZ_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  run_suite build-tsan 2 -DBUILD_TESTING=ON -DVOZERAZ_SANITIZE=thread -DVOZERAZ_BENCHMARKS=OFF

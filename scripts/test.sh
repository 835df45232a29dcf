#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests.
#   scripts/test.sh        the normal build (with the benchmarks built, not run) and its tests:
#                          what a contributor runs before a commit
#   scripts/test.sh --all  that, then the Debian package and its check, the whole suite under
#                          AddressSanitizer with UndefinedBehaviorSanitizer, and the tests of code
#                          on several threads under ThreadSanitizer: what CI runs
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
# The smallest Whisper model, which the engine's tests run on, from the Hugging Face hub.
scripts/fetch-hub-model.sh openai/whisper-tiny build-hub-cache

# run_suite DIR JOBS [TEST_PROGRAM…] -- [cmake options…]: builds DIR and runs its tests, JOBS at a
# time; with TEST_PROGRAMs, only those programs and their tests. Most tests wait on audio played
# in real time, so the normal build runs 4 at once on two cores (1.3 cores busy); the sanitizer
# builds take more CPU per test, and tests that need the decoder to keep up with the audio (its
# partial results) would fail with more at once.
run_suite() {
  local dir=$1 jobs=$2 targets=() programs=()
  shift 2
  while [ "$1" != "--" ]; do
    targets+=(--target "$1")
    programs+=("$1")
    shift
  done
  shift
  local labels=()
  [ ${#programs[@]} -eq 0 ] || labels=(-L "^($(IFS='|'; echo "${programs[*]}"))\$")
  echo "== $dir: building" >&2
  scripts/build.sh "$dir" "${targets[@]}" -- "$@" > "$dir.build.log" 2>&1 || { tail -n 60 "$dir.build.log"; return 1; }
  echo "== $dir: testing" >&2
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${labels[@]}")
}

run_suite build 4 -- -DBUILD_TESTING=ON -DVOZERAZ_BENCHMARKS=ON
$all || exit 0
# A build may leave either engine out: the code that differs for it compiles each way.
for engine in WHISPER POCKETSPHINX; do
  echo "== build-no-$engine: the files that differ without that engine" >&2
  cmake -S . -B "build-no-$engine" "-DVOZERAZ_$engine=OFF" -DBUILD_TESTING=OFF -DVOZERAZ_BENCHMARKS=OFF \
    > "build-no-$engine.build.log" 2>&1 &&
    make -C "build-no-$engine" src/app/process_entry.o src/app/model_choice.o >> "build-no-$engine.build.log" 2>&1 ||
    { tail -n 40 "build-no-$engine.build.log"; exit 1; }
done
echo "== build: the Debian package" >&2
cmake --build build --target package > build.package.log 2>&1 || { tail -n 40 build.package.log; exit 1; }
scripts/check-package.sh build
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan 3 -- -DBUILD_TESTING=ON -DVOZERAZ_SANITIZE=address -DVOZERAZ_BENCHMARKS=OFF
# Under ThreadSanitizer, the programs whose tests run code on more than one thread: the tool runs
# and their stop, the stop control's reader, capture and its hand-off, the live session, the
# recognisers' threads and what they learn in the background, prompted enrolment, two downloads
# of a model at once, live sessions on a Whisper model. The others test code of one thread (text,
# words, the echo canceller's and the pitch estimator's arithmetic, the command line, the Whisper
# engine's numerics), which the normal and AddressSanitizer runs cover. The engine's products are
# shared out to threads of its own (OpenBLAS itself runs single-threaded), which are checked here.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  run_suite build-tsan 2 platform_tests protocol_tests capture_tests dictation_tests recognition_tests enrolment_tests models_tests \
  whisper_session_tests \
  -- -DBUILD_TESTING=ON -DVOZERAZ_SANITIZE=thread -DVOZERAZ_BENCHMARKS=OFF

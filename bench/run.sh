#!/usr/bin/env bash
# Runs the benchmarks and prints their figures as ratios against their references.
# usage: bench/run.sh [all|cpu|live]   (cpu: no audio server needed; live: the PulseAudio ones)
# LIVE_MINUTES sets the length of the memory run (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
scripts/install-deps.sh
scripts/build.sh build -- -DBUILD_TESTING=ON -DVOZERAZ_BENCHMARKS=ON > build.bench.log 2>&1 || { tail -40 build.bench.log; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

text=$(printf 'The meeting moved to Thursday afternoon because the budget figures were not ready. %.0s' {1..24})
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

# Listed words: 15 names and 15 tools, each said once in a carrier sentence by flite's slt voice,
# and 4 control sentences without any; files holds the recordings, sentences first.
names=(Priyanka Okonkwo Anouk Siobhan Tadeusz Ngozi Bartholomew Xiaoming Ravindra Oluwaseun Marguerite Joaquin
       Svetlana Dmitri Ayesha)
tools=(Kubernetes Grafana Jira Terraform PostgreSQL Kafka Ansible Prometheus Elasticsearch Jenkins Figma Datadog
       Nginx Redis Webpack)
controls=("The quick brown fox jumps over the lazy dog." "Please send the report to the finance team by Friday."
          "Can you call me back when you have a minute?" "We need to finish the project before the end of the month.")
carrier=$(for n in "${names[@]}"; do echo "Please ask to join the call."; done
          for t in "${tools[@]}"; do echo "We deploy it with every week."; done)
make_word_files() {
  printf '%s\n' "${names[@]}" "${tools[@]}" > "$work/words.txt"
  sentences=()
  for n in "${names[@]}"; do sentences+=("Please ask $n to join the call."); done
  for t in "${tools[@]}"; do sentences+=("We deploy it with $t every week."); done
  files=()
  for i in "${!sentences[@]}" ; do flite -voice slt -t "${sentences[$i]}" -o "$work/w$i.wav"; files+=("$work/w$i.wav"); done
  for i in "${!controls[@]}"; do flite -voice slt -t "${controls[$i]}" -o "$work/c$i.wav"; files+=("$work/c$i.wav"); done
}
# The text with the listed words taken out.
without_listed() { sed -E "s/\b($(paste -sd'|' "$work/words.txt"))\b//g"; }

if [ "$what" != live ]; then
  echo "== estimatePitch and Channel::feed (Google Benchmark)"
  build/bench/audio_bench --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null > "$work/audio.csv"
  ref=$(grep '^"estimatePitch/reference"' "$work/audio.csv" | cut -d, -f3)
  fast=$(grep '^"estimatePitch/fast"' "$work/audio.csv" | cut -d, -f3)
  feed=$(grep '^"Channel::feed' "$work/audio.csv" | cut -d, -f3)
  echo "estimatePitch, 2048 samples at 16 kHz: reference $ref ns, fast $fast ns: $(ratio "$ref" "$fast")x faster"
  echo "capture callback (Channel::feed: copy and hand-off) per 10 ms of 48 kHz stereo float: $feed ns," \
       "$(awk -v f="$feed" 'BEGIN { printf "%.3f", f / 1e7 * 100 }') % of the buffer's duration"
  cancel=$(grep '^"EchoCanceller::process' "$work/audio.csv" | cut -d, -f3)
  echo "echo cancelling per 10 ms of the microphone at 16 kHz (mode both, on speakers): $cancel ns," \
       "$(awk -v f="$cancel" 'BEGIN { printf "%.2f", f / 1e7 * 100 }') % of a core"
  write=$(grep '^"EnglishWriter::write' "$work/audio.csv" | cut -d, -f3)
  echo "written text, one 16-word utterance with names, a number and a question: $(ratio "$write" 1000) µs"

  echo "== start-up of a session without a source (41 runs)"
  build/bench/startup_bench

  echo "== decoding a 60-second recording"
  flite -voice rms -t "$text" -o "$work/speech.wav"
  sox "$work/speech.wav" "$work/minute.wav" trim 0 60
  build/bench/decode_bench bare "$work/minute.wav" 2> "$work/bare.txt"
  build/bench/decode_bench ours "$work/minute.wav" 2> "$work/ours.txt"
  bare=$(grep -o 'bare [0-9.]* s' "$work/bare.txt" | awk '{print $2}')
  ours=$(grep -o 'ours [0-9.]* s' "$work/ours.txt" | awk '{print $2}')
  echo "bare decoder, one call: $bare s (real-time factor $(ratio "$bare" 60))"
  echo "feed → decoder thread → results: $ours s (real-time factor $(ratio "$ours" 60)); ratio to bare $(ratio "$ours" "$bare")"
  build/bench/decode_bench two-channels "$work/minute.wav" 2> "$work/two.txt"
  build/bench/decode_bench two-bare "$work/minute.wav" 2> "$work/twobare.txt"
  two=$(grep -o 'peak [0-9]*' "$work/two.txt" | awk '{print $2}')
  twobare=$(grep -o 'peak [0-9]*' "$work/twobare.txt" | awk '{print $2}')
  echo "peak memory, two channels: $((two / 1024)) MiB; two bare decoders: $((twobare / 1024)) MiB; ratio $(ratio "$two" "$twobare")"

  echo "== the talk without pauses (the same sentence 24 times) decoded at 8 frame phases: long utterances cut, and left whole"
  # The phases: the talk resampled to 48 kHz, led by 0 to 7 times 114 samples, and back to 16 kHz,
  # as capture starts at any point of a 10 ms frame. One phrase ("Thursday afternoon") is heard
  # right or wrong depending on the phase, so single runs vary by several points.
  phases=()
  for k in 0 1 2 3 4 5 6 7; do
    sox "$work/speech.wav" -r 48000 -t wav - | sox -t wav - "$work/phase$k.wav" pad $((k * 114))s@0 rate 16000
    phases+=("$work/phase$k.wav")
  done
  for how in text text-whole; do
    build/bench/words_bench $how - - "${phases[@]}" > "$work/talk-$how.txt"
    rates=$(while read -r line; do bench/wer.py "$text" "$line" | cut -d' ' -f1; done < "$work/talk-$how.txt")
    echo "$([ $how = text ] && echo cut || echo whole): word error rate by phase $(echo $rates | sed 's/ / %, /g') %;" \
         "mean $(awk '{ s += $1 } END { printf "%.2f", s / NR }' <<< "$rates") %"
  done

  echo "== pitch report on a 10-minute 48 kHz stereo WAV, against aubiopitch"
  sox "$work/minute.wav" -r 48000 -c 2 "$work/long.wav" repeat 9
  ours=$(seconds build/vozeraz --pitch "$work/long.wav")
  aubio=$(seconds aubiopitch -i "$work/long.wav")
  echo "vozeraz --pitch: $ours s; aubiopitch: $aubio s; vozeraz takes $(ratio "$ours" "$aubio") of aubiopitch's time"

  echo "== listed words (--words): start-up of a recogniser with N made-up names, median of 3"
  median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
  none=$(median3 $(for i in 1 2 3; do build/bench/words_bench startup 0; done))
  for n in 0 100 1000 10000; do
    t=$(median3 $(for i in 1 2 3; do build/bench/words_bench startup $n; done))
    echo "$n words: $t s; $(ratio "$t" "$none") of the time with none"
  done
  plain=$(build/bench/words_bench decode 0 "$work/minute.wav")
  listed=$(build/bench/words_bench decode 1000 "$work/minute.wav")
  echo "decoding the 60-second recording: real-time factor $plain with no list, $listed with 1,000 words;" \
       "ratio $(ratio "$listed" "$plain")"
  make_word_files
  for list in with without; do
    build/bench/words_bench text "$([ $list = with ] && echo them || echo -)" "$work/words.txt" "${files[@]}" \
      > "$work/text-$list.txt"
    found=0
    all=("${names[@]}" "${tools[@]}")
    for i in "${!all[@]}"; do
      sed -n "$((i + 1))p" "$work/text-$list.txt" | grep -q -- "${all[$i]}" && found=$((found + 1))
    done
    false=$(tail -n ${#controls[@]} "$work/text-$list.txt" | grep -c -F -f "$work/words.txt" || true)
    echo "$list the list: $found of ${#all[@]} listed words written as listed (flite slt, one per sentence);" \
         "control sentences with a listed word: $false of ${#controls[@]};" \
         "word error rate of the control sentences: $(bench/wer.py "${controls[*]}" "$(tail -n ${#controls[@]} "$work/text-$list.txt" | tr '\n' ' ')")"
    # The other words of the sentences with a listed word (a misheard name's pieces count as insertions).
    heard=$(head -n ${#all[@]} "$work/text-$list.txt" | without_listed)
    echo "  the other words of those sentences: word error rate $(bench/wer.py "$(echo $carrier)" "$(echo $heard)")"
  done
fi

if [ "$what" != cpu ]; then
  source scripts/pulse-server.sh
  trap 'stop_pulse_server; rm -rf "$work"' EXIT
  fifo=$work/control
  mkfifo "$fifo"
  stamp() { date +%s.%N; }

  echo "== latency from the end of a sentence to its SEGMENT line (idle 1 s), mode both"
  for s in 1 2 3 4 5 6; do flite -voice rms -t "Sentence number $s is about the quarterly report." -o "$work/s$s.wav"; done
  build/vozeraz en-US 1 both < "$fifo" | while IFS= read -r line; do echo "$(stamp) $line"; done > "$work/lines.txt" &
  reader=$!
  exec 3> "$fifo"
  sleep 2
  for s in 1 2 3 4 5 6; do
    paplay -d speakers "$work/s$s.wav"
    echo "$(stamp) END" >> "$work/ends.txt"
    sleep 3
  done
  echo stop >&3
  exec 3>&-
  wait "$reader"
  paste <(awk '{print $1}' "$work/ends.txt") <(grep ' SEGMENT ' "$work/lines.txt" | awk '{print $1}') |
    awk '{ d = $2 - $1; printf "%.3f\n", d }' | sort -n > "$work/latency.txt"
  echo "latencies (s): $(tr '\n' ' ' < "$work/latency.txt")"
  echo "median $(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' "$work/latency.txt") s;" \
       "of which 1.0 s idle time, up to 0.25 s polling, and 0.6 s the decoder's end-of-speech hangover"

  echo "== CPU while capturing silence in mode both (30 s)"
  build/vozeraz en-US 1 both < "$fifo" > /dev/null &
  pid=$!
  exec 3> "$fifo"
  sleep 3
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 30
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  echo stop >&3
  exec 3>&-
  wait "$pid"
  echo "CPU: $(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz / 30 * 100 }') % of one core"

  echo "== a talk without pauses (the same sentence 24 times), mode system, idle 1 s"
  flite -voice rms -t "$text" -o "$work/talk.wav"
  build/vozeraz en-US 1 system < "$fifo" > "$work/talk-lines.txt" &
  pid=$!
  exec 3> "$fifo"
  sleep 2
  paplay -d speakers "$work/talk.wav"
  sleep 3
  echo stop >&3
  exec 3>&-
  wait "$pid"
  recognised=$(sed -n 's/^\(SEGMENT\|FINAL\) \(speaker[ 0-9]*: \)\?//p' "$work/talk-lines.txt" | tr '\n' ' ')
  echo "$(soxi -D "$work/talk.wav" | cut -d. -f1) s of speech: $(grep -c '^SEGMENT ' "$work/talk-lines.txt") SEGMENT lines," \
       "longest PARTIAL line $(grep '^PARTIAL ' "$work/talk-lines.txt" | awk '{ if (length > m) m = length } END { print m + 0 }') characters," \
       "word error rate $(bench/wer.py "$text" "$recognised")"

  echo "== lag with both cores loaded: the talk into both sinks of mode both, two busy loops beside"
  for _ in 1 2; do (while :; do :; done) & done
  hogs=$(jobs -p | tail -n 2)
  build/vozeraz en-US 1 both < "$fifo" | while IFS= read -r line; do echo "$(stamp) $line"; done > "$work/loaded.txt" &
  reader=$!
  exec 3> "$fifo"
  sleep 2
  paplay -d speakers "$work/talk.wav" & paplay -d mic_in "$work/talk.wav"
  wait %%
  ended=$(stamp)
  sleep 8
  echo stop >&3
  exec 3>&-
  wait "$reader"
  kill $hogs
  last=$(grep ' SEGMENT ' "$work/loaded.txt" | tail -n 1 | awk '{print $1}')
  echo "the last SEGMENT line came $(awk -v a="$ended" -v b="$last" 'BEGIN { printf "%.2f", b - a }') s after the talk ended" \
       "(1 s idle time, up to 0.25 s polling, 0.6 s end-of-speech wait: about 1.9 s when the decoders keep up)"

  echo "== listed words, live: the sentences with a name or tool, then the controls, played into the microphone"
  make_word_files
  empty_config=$work/config
  mkdir -p "$empty_config"  # no user list of the machine's own
  for list in with without; do
    for part in sentences controls; do
      XDG_CONFIG_HOME=$empty_config build/vozeraz $([ $list = with ] && echo --words "$work/words.txt") en-US 1 mic \
        < "$fifo" > "$work/live-$list-$part.txt" &
      pid=$!
      exec 3> "$fifo"
      sleep 2
      for f in "${files[@]}"; do
        case $f in */w*) [ $part = sentences ] || continue ;; *) [ $part = controls ] || continue ;; esac
        paplay -d mic_in "$f"
        sleep 1.5
      done
      sleep 2
      echo stop >&3
      exec 3>&-
      wait "$pid"
    done
    text=$(sed -n 's/^\(SEGMENT\|FINAL\) //p' "$work/live-$list-sentences.txt" | tr '\n' ' ')
    found=$( (grep -o -w -F -f "$work/words.txt" <<< "$text" || true) | sort -u | wc -l)
    false=$(sed -n 's/^\(SEGMENT\|FINAL\) //p' "$work/live-$list-controls.txt" | grep -o -w -F -f "$work/words.txt" | wc -l || true)
    echo "$list the list: $found of $(( ${#names[@]} + ${#tools[@]} )) listed words written as listed;" \
         "listed words in the control sentences: $false;" \
         "the other words of the sentences: word error rate $(bench/wer.py "$(echo $carrier)" "$(without_listed <<< "$text")")"
  done

  # dictate DATA_HOME MODE SINK FILE...: the text of a session (idle 1 s) while the files play
  # into the sink, 1.5 s apart, its labels taken off.
  dictate() {
    local data=$1 mode=$2 sink=$3 pid
    shift 3
    mkdir -p "$data"
    XDG_DATA_HOME=$data build/vozeraz en-US 1 "$mode" < "$fifo" > "$work/dictated.txt" &
    pid=$!
    exec 3> "$fifo"
    sleep 2
    for f in "$@"; do paplay -d "$sink" "$f"; sleep 1.5; done
    sleep 2
    echo stop >&3
    exec 3>&-
    wait "$pid"
    sed -n 's/^\(SEGMENT\|FINAL\) \(you: \|speaker[ 0-9]*: \)\?//p' "$work/dictated.txt" | tr '\n' ' '
  }
  echo "== your voice: enrolment from 30 recordings of one flite voice, then 20 other sentences into the microphone"
  mapfile -t voice_sentences < <(grep -v '^#' bench/voice-sentences.txt)
  for voice in slt awb; do
    mkdir -p "$work/enrol-$voice" "$work/measure-$voice" "$work/data-$voice"
    for i in $(seq 0 29); do
      flite -voice $voice -t "${voice_sentences[$i]}" -o "$work/enrol-$voice/s$i.wav"
      echo "${voice_sentences[$i]}" > "$work/enrol-$voice/s$i.txt"
    done
    for i in $(seq 30 49); do flite -voice $voice -t "${voice_sentences[$i]}" -o "$work/measure-$voice/s$i.wav"; done
    started=$(stamp)
    XDG_DATA_HOME=$work/data-$voice build/vozeraz --enroll "$work/enrol-$voice" en-US > "$work/enrol-$voice.txt"
    echo "$voice: $(tail -n 1 "$work/enrol-$voice.txt") in $(awk -v a="$started" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }') s," \
         "$(grep -c '^PROGRESS' "$work/enrol-$voice.txt") PROGRESS lines"
    for profile in stock voice; do
      data=$work/empty-data
      [ $profile = voice ] && data=$work/data-$voice
      heard=$(dictate "$data" mic mic_in "$work/measure-$voice"/s{30..49}.wav)
      echo "  $profile model: word error rate $(bench/wer.py "${voice_sentences[*]:30:20}" "$heard")"
    done
  done
  echo "the remote side (mode both, the slt sentences from the speakers), without and with the slt profile:"
  for data in "$work/empty-data" "$work/data-slt"; do
    heard=$(dictate "$data" both speakers "$work/measure-slt"/s{30..49}.wav)
    echo "  word error rate $(bench/wer.py "${voice_sentences[*]:30:20}" "$heard")"
  done

  minutes=${LIVE_MINUTES:-10}
  echo "== memory over $minutes minutes of the talk without pauses, mode both, and stop to exit after it"
  build/vozeraz en-US 2 both < "$fifo" > /dev/null &
  pid=$!
  exec 3> "$fifo"
  end=$(( $(date +%s) + minutes * 60 ))
  samples=()
  while [ "$(date +%s)" -lt "$end" ]; do
    paplay -d speakers "$work/talk.wav"
    samples+=("$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")")
  done
  stopped=$(stamp)
  echo stop >&3
  exec 3>&-
  wait "$pid"
  echo "resident memory after each play of the talk ($(soxi -D "$work/talk.wav" | cut -d. -f1) s of speech), KiB: ${samples[*]}"
  echo "stop to exit after it: $(awk -v a="$stopped" -v b="$(stamp)" 'BEGIN { printf "%.3f", b - a }') s"
fi

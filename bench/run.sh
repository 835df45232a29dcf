#!/usr/bin/env bash
# Runs the benchmarks and prints every figure the README gives, each with its reference (the bare
# decoder, the stock model, no canceller…) and the target the README states; exits 1 when a
# figure misses its target.
# usage: bench/run.sh [all|cpu|echo|sounds|learning|live|whisper]   (cpu: no audio server needed; echo:
#        bench/echo_bench's calls on speakers, about 90 minutes; sounds: bench/non_speech.py, sounds
#        that are no speech against speech, about 20 minutes; learning: bench/adapt_bench, the user's
#        voice learned during sessions, about 10 minutes; live: the PulseAudio ones; whisper: the
#        Whisper engine beside transformers and faster-whisper, tiny, base and small, about 40
#        minutes, in a virtual environment of its own under .cache/). all: the six.
# LIVE_MINUTES sets the length of the memory runs, PocketSphinx's and Whisper's (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
case $what in
  all | cpu | echo | sounds | learning | live | whisper) ;;
  *) echo "usage: bench/run.sh [all|cpu|echo|sounds|learning|live|whisper]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
scripts/build.sh build -- -DBUILD_TESTING=ON -DVOZERAZ_BENCHMARKS=ON > build.bench.log 2>&1 || { tail -40 build.bench.log; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vozeraz-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# vozeraz's data and settings of the bench's own: the user's word list, models and voice profile
# change no figure, and what sessions learn of the synthetic voices played into the microphone
# goes nowhere near the user's profile. Sessions that play speech into the microphone learn
# nothing of it (--no-adapt), so that no figure after them starts from a flite voice's transform.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
# The figures before the Whisper section are PocketSphinx's: its sessions, whatever the default.
export VOZERAZ_MODEL=pocketsphinx
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
runs() { [ "$what" = all ] || [ "$what" = "$1" ]; }

# A talk without pauses long enough for the speech detector: a varied text read by flite's rms voice.
text=$(tr '\n' ' ' < bench/talk.txt)
# a / b to three places; nothing (which check() takes for a miss) when a is not a number or b is
# not a positive one.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a ~ /^-?[0-9]+(\.[0-9]+)?$/ && b + 0 > 0) printf "%.3f", a / b }'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
# The median of the values given, to three places.
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# check FIGURE VALUE OP TARGET: prints the figure beside its target; a miss (or a value that is
# not a number: the bench's output could not be read) makes the run fail.
misses=()
check() {
  if [[ "$2" =~ ^-?[0-9]+(\.[0-9]+)?$ ]] && awk -v v="$2" -v t="$4" "BEGIN { exit !(v $3 t) }"; then
    echo "  ok    $1: $2 (target $3 $4)"
  else
    echo "  MISS  $1: $2 (target $3 $4)"
    misses+=("$1")
  fi
}

# The word errors of a recognised text against the spoken one (bench/wer.py's substituted, deleted
# and inserted words).
errors() { bench/wer.py "$1" "$2" | awk '{ gsub(/[(,]/, " "); print $3 + $5 + $7 }'; }

# A real voice: Asterisk's prompts (Allison, recorded in telephone band, which the stock model hears
# badly), as "NAME TEXT" lines of the prompts of 4 to 30 words without digits or sounds in
# brackets. The voicemail prompts (vm-*) are the ones measured on, none learned or enrolled from,
# so that no family of near-repeats ("conference is now muted", "… unmuted") is split.
prompts=/usr/share/asterisk/sounds/en_US_f_Allison
allison_prompts() {
  zcat /usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz |
    sed -n 's/^\([A-Za-z0-9_-]*\): \([^][0-9]*\)$/\1 \2/p' |
    awk 'NF >= 5 && NF <= 31' | while read -r name text; do [ -f "$prompts/$name.wav" ] && echo "$name $text"; done
}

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

# The text of each recording with the listed words of WORDS_FILE (with) or none (without), on
# ENGINE: pocketsphinx, or the folder of a Whisper model, the list as a session takes it.
listed_text() {  # listed_text ENGINE with|without WORDS_FILE WAV...
  local engine=$1 list=$2 words=$3
  shift 3
  if [ "$engine" = pocketsphinx ]; then
    build/bench/words_bench text "$([ "$list" = with ] && echo default || echo -)" "$words" "$@"
  else
    build/bench/words_bench whisper "$engine" "$([ "$list" = with ] && echo "$words" || echo -)" "$@"
  fi
}
# Real voices, each recording decoded by a fresh recogniser with the list and without. Each
# listed word written is counted against the times its recording says it; those beyond are false.
real_listed() {  # real_listed ENGINE KEY LABEL WORDS_FILE SAID_FILE WAV...: "hits said false" with the list in $work/real-KEY-with.score
  local engine=$1 key=$2 label=$3 words=$4 said=$5 list hits total false
  shift 5
  for list in with without; do
    listed_text "$engine" $list "$words" "$@" > "$work/real-$key-$list.txt"
    [ "$(wc -l < "$work/real-$key-$list.txt")" = $# ] || misses+=("$label: not one text per recording")
    python3 - "$words" "$said" "$work/real-$key-$list.txt" > "$work/real-$key-$list.score" <<'PY'
import re, sys
words = open(sys.argv[1]).read().split()
said, heard = open(sys.argv[2]).read().splitlines(), open(sys.argv[3]).read().splitlines()
hits = total = false = 0
for spoken, written in zip(said + [""] * len(heard), heard + [""] * len(said)):
    for word in words:
        expected = len(re.findall(r"\b%s\b" % word, spoken, re.I))
        found = len(re.findall(r"\b%s\b" % word, written, re.I))  # "Unmute" opening an utterance
        hits, total, false = hits + min(expected, found), total + expected, false + max(0, found - expected)
print(hits, total, false)
PY
    read -r hits total false < "$work/real-$key-$list.score"
    echo "$label, $list the list: $hits of $total listed words said written as listed, $false written where none was said"
  done
}
asterisk_prompts() {  # asterisk_prompts KEY NAME...: 16 kHz copies in $work, as $recordings; what each says in $work/said-KEY.txt
  local key=$1 name said
  shift
  : > "$work/said-$key.txt"
  recordings=()
  for name in "$@"; do
    recordings+=("$work/${name//\//_}.wav")
    sox "$prompts/$name.wav" -r 16000 "${recordings[-1]}"
    said=$(zcat /usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz | sed -n "s|^$name: ||p" | head -n 1)
    [ -n "$said" ] || misses+=("the text of the prompt $name")
    echo "$said" >> "$work/said-$key.txt"
  done
}
# Listed words on ENGINE (as listed_text): flite's names and tools in their sentences, and the
# controls; then real voices. Asterisk's prompts (Allison, telephone band): PocketSphinx's
# readings and weight of listed words were chosen on prompts with "unmute", "DAHDI", "MGCP" and
# the like (tune), and are checked on the demonstration prompts with "Digium", "PBX", "IVR" and
# "IAX" (held out); then recordings of other real voices that say none of the listed words of
# either (held out): pocketsphinx-testdata's LibriVox clips, playing cards and three short
# recordings (numbers, commands). KEY prefixes the files of the engine's results.
listed_words() {  # listed_words ENGINE [KEY]
  local engine=$1 key=${2:-} name=PocketSphinx
  [ "$engine" = pocketsphinx ] || name=Whisper
  make_word_files
  for list in with without; do
    listed_text "$engine" $list "$work/words.txt" "${files[@]}" > "$work/${key}text-$list.txt"
    found=0
    all=("${names[@]}" "${tools[@]}")
    for i in "${!all[@]}"; do
      sed -n "$((i + 1))p" "$work/${key}text-$list.txt" | grep -q -- "${all[$i]}" && found=$((found + 1))
    done
    false=$(tail -n ${#controls[@]} "$work/${key}text-$list.txt" | grep -c -F -f "$work/words.txt" || true)
    heard=$(head -n ${#all[@]} "$work/${key}text-$list.txt" | without_listed)
    other=$(bench/wer.py "$(echo $carrier)" "$(echo $heard)")
    echo "$list the list: $found of ${#all[@]} listed words written as listed (flite slt, one per sentence);" \
         "control sentences with a listed word: $false of ${#controls[@]};" \
         "word error rate of the control sentences: $(bench/wer.py "${controls[*]}" "$(tail -n ${#controls[@]} "$work/${key}text-$list.txt" | tr '\n' ' ')");" \
         "the other words of the sentences with a listed word: $other"
    if [ $list = with ]; then
      check "$name: listed words written as listed, of 30" "$found" ">=" 20
      check "$name: control sentences given a listed word" "$false" "==" 0
      other_with=${other%% *}
    else
      other_without=${other%% *}
    fi
  done
  check "$name: the other words' error rate with the list against without" "$(ratio "$other_with" "$other_without")" "<" 1
  printf '%s\n' unmute unmuted touchtone forevermore DAHDI MGCP Unistim > "$work/tune-words.txt"
  asterisk_prompts tune "${tune_prompts[@]}"
  real_listed "$engine" "${key}tune" "Asterisk's prompts (tune)" "$work/tune-words.txt" "$work/said-tune.txt" "${recordings[@]}"
  printf '%s\n' Digium PBX IVR IAX > "$work/real-words.txt"
  asterisk_prompts held "${held_prompts[@]}"
  real_listed "$engine" "${key}held" "Asterisk's demonstration prompts (held out)" "$work/real-words.txt" "$work/said-held.txt" \
    "${recordings[@]}"
  read -r hits said false < "$work/real-${key}held-with.score"
  check "$name: a real voice's listed words written as listed, share of those said" "$(ratio "$hits" "$said")" ">=" 0.7
  check "$name: a real voice's listed words written where none was said" "$false" "==" 0
  cat "$work/tune-words.txt" "$work/real-words.txt" > "$work/all-real-words.txt"
  others=(/usr/share/pocketsphinx/test/data/librivox/*.wav /usr/share/pocketsphinx/test/data/cards/*.wav)
  for f in numbers something goforward; do
    sox -t raw -r 16000 -e signed -b 16 -c 1 "/usr/share/pocketsphinx/test/data/$f.raw" "$work/$f.wav"
    others+=("$work/$f.wav")
  done
  : > "$work/said-none.txt"
  real_listed "$engine" "${key}others" "other real voices, none of the listed words said (held out)" "$work/all-real-words.txt" \
    "$work/said-none.txt" "${others[@]}"
  read -r hits said false < "$work/real-${key}others-with.score"
  check "$name: other real voices: listed words written where none was said" "$false" "==" 0
}
tune_prompts=(conf-adminmenu conf-usermenu confbridge-mute-extended confbridge-mute-in conf-now-unmuted conf-unmuted
              dir-usingkeypad priv-callee-options spy-dahdi spy-mgcp spy-unistim agent-newlocation at-tone-time-exactly
              check-number-dial-again dir-firstlast enter-num-blacklist followme/pls-hold-while-try invalid
              pls-hold-while-try privacy-prompt queue-quantity2 ss-noservice tt-monkeysintro)
held_prompts=(demo-abouttotry demo-congrats demo-instruct demo-moreinfo demo-nogo demo-thanks)

if runs cpu; then
  echo "== estimatePitch, Channel::feed, the echo canceller and written text (Google Benchmark)"
  build/bench/audio_bench --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null > "$work/audio.csv"
  ref=$(grep '^"estimatePitch/reference"' "$work/audio.csv" | cut -d, -f3)
  fast=$(grep '^"estimatePitch/fast"' "$work/audio.csv" | cut -d, -f3)
  feed=$(grep '^"Channel::feed' "$work/audio.csv" | cut -d, -f3)
  cancel=$(grep '^"EchoCanceller::process' "$work/audio.csv" | cut -d, -f3)
  write=$(grep '^"EnglishWriter::write' "$work/audio.csv" | cut -d, -f3)
  pitch=$(grep '^"PitchTracker::add' "$work/audio.csv" | cut -d, -f3)
  signature=$(grep '^"SignatureTracker::add' "$work/audio.csv" | cut -d, -f3)
  echo "estimatePitch, 2048 samples at 16 kHz: $fast ns against the plain reference's $ref ns"
  check "estimatePitch, times faster than the reference" "$(ratio "$ref" "$fast")" ">=" 2
  check "capture callback per 10 ms of 48 kHz stereo, % of the buffer's time" \
        "$(awk -v f="$feed" 'BEGIN { printf "%.3f", f / 1e7 * 100 }')" "<" 1
  check "echo cancelling per 10 ms of microphone, % of a core" "$(awk -v f="$cancel" 'BEGIN { printf "%.2f", f / 1e7 * 100 }')" "<" 1
  check "writing one 16-word utterance as text, µs" "$(ratio "$write" 1000)" "<" 50
  echo "remote voice per 10 ms of audio: pitch $pitch ns, signature $signature ns"
  check "voice signature per 10 ms of remote audio, % of a core" \
        "$(awk -v s="$signature" 'BEGIN { printf "%.3f", s / 1e7 * 100 }')" "<" 1

  echo "== remote speakers told apart: calls between two flite or espeak-ng voices (bench/voice_bench)"
  for set in tune held-out; do
    build/bench/voice_bench "$set" | tee "$work/voices-$set.txt"
  done
  share() {  # share FILE all|close pitch|signature: that share of turns under their voice's label
    local row; row=$(grep -E "^  (all|[0-9]+ pairs of close)" "$1" | grep "$2" | head -1)
    if [ "$3" = pitch ]; then sed -n 's/.*pitch alone \([0-9.]*\) %.*/\1/p' <<< "$row"; else sed -n 's/.*signature \([0-9.]*\) %.*/\1/p' <<< "$row"; fi
  }
  for kind in all close; do
    pattern=$([ $kind = all ] && echo "all" || echo "close pitch")
    check "held-out $kind pairs, % of turns under their label with the signature (pitch alone: $(share "$work/voices-held-out.txt" "$pattern" pitch))" \
          "$(share "$work/voices-held-out.txt" "$pattern" signature)" ">=" "$([ $kind = all ] && echo 90 || echo 80)"
  done

  echo "== start-up and stop of a session without a source (41 runs)"
  build/bench/startup_bench | tee "$work/startup.txt"
  check "start to READY, median ms" "$(sed -n 's/^start to READY: median \([0-9.]*\).*/\1/p' "$work/startup.txt")" "<" 100
  check "stop to exit, median ms" "$(sed -n 's/^stop to exit: *median \([0-9.]*\).*/\1/p' "$work/startup.txt")" "<" 20

  echo "== decoding the first 60 seconds of the talk, against the bare decoder"
  flite -voice rms -t "$text" -o "$work/speech.wav"
  sox "$work/speech.wav" "$work/minute.wav" trim 0 60
  build/bench/decode_bench bare "$work/minute.wav" 2> "$work/bare.txt"
  build/bench/decode_bench ours "$work/minute.wav" 2> "$work/ours.txt"
  bare=$(grep -o 'bare [0-9.]* s' "$work/bare.txt" | awk '{print $2}')
  ours=$(grep -o 'ours [0-9.]* s' "$work/ours.txt" | awk '{print $2}')
  echo "bare decoder $bare s; feed → decoder thread → results $ours s"
  check "real-time factor of one channel" "$(ratio "$ours" 60)" "<" 0.5
  check "time against the bare decoder's" "$(ratio "$ours" "$bare")" "<" 1.1
  build/bench/decode_bench two-channels "$work/minute.wav" 2> "$work/two.txt"
  build/bench/decode_bench two-bare "$work/minute.wav" 2> "$work/twobare.txt"
  two=$(grep -o 'peak [0-9]*' "$work/two.txt" | awk '{print $2}')
  twobare=$(grep -o 'peak [0-9]*' "$work/twobare.txt" | awk '{print $2}')
  echo "peak memory, two channels: $((two / 1024)) MiB; two bare decoders: $((twobare / 1024)) MiB"
  check "peak memory of two channels against two bare decoders" "$(ratio "$two" "$twobare")" "<" 1.2

  echo "== the talk without pauses decoded at 8 frame phases: long utterances cut, and left whole"
  # The phases: the talk resampled to 48 kHz, led by 0 to 7 times 114 samples, and back to 16 kHz,
  # as capture starts at any point of a 10 ms frame.
  phases=()
  for k in 0 1 2 3 4 5 6 7; do
    sox "$work/speech.wav" -r 48000 -t wav - | sox -t wav - "$work/phase$k.wav" pad $((k * 114))s@0 rate 16000
    phases+=("$work/phase$k.wav")
  done
  for how in text text-whole; do
    build/bench/words_bench $how - - "${phases[@]}" > "$work/talk-$how.txt"
    [ "$(wc -l < "$work/talk-$how.txt")" -eq 8 ] || { echo "words_bench $how gave no text for every phase"; misses+=("the talk, $how"); }
    rates=$(while read -r line; do bench/wer.py "$text" "$line" | cut -d' ' -f1; done < "$work/talk-$how.txt")
    mean=$(awk '{ s += $1 } END { printf "%.2f", s / NR }' <<< "$rates")
    echo "$([ $how = text ] && echo cut || echo whole): word error rate by phase $(echo $rates | sed 's/ / %, /g') %; mean $mean %"
    eval "mean_$([ $how = text ] && echo cut || echo whole)=$mean"
  done
  check "word errors with the cuts less those left whole, points" "$(awk -v a="$mean_cut" -v b="$mean_whole" 'BEGIN { printf "%.2f", a - b }')" "<=" 1

  echo "== pitch report on a 10-minute 48 kHz stereo WAV, against aubiopitch"
  sox "$work/minute.wav" -r 48000 -c 2 "$work/long.wav" repeat 9
  ours=$(seconds build/vozeraz --pitch "$work/long.wav")
  aubio=$(seconds aubiopitch -i "$work/long.wav")
  echo "vozeraz --pitch: $ours s; aubiopitch: $aubio s ($(ratio "$ours" "$aubio") of its time)"
  check "vozeraz --pitch on 10 minutes, s" "$ours" "<" 2

  echo "== listed words (--words): start-up of a recogniser with N made-up names, median of 3"
  none=$(median $(for i in 1 2 3; do build/bench/words_bench startup 0; done))
  echo "no words: $none s"
  for n in 1000 10000; do
    t=$(median $(for i in 1 2 3; do build/bench/words_bench startup $n; done))
    echo "$n words: $t s"
    check "start-up with $n words against none" "$(ratio "$t" "$none")" "<" "$([ $n = 1000 ] && echo 1.3 || echo 1.8)"
  done
  plain=$(build/bench/words_bench decode 0 "$work/minute.wav")
  listed=$(build/bench/words_bench decode 1000 "$work/minute.wav")
  echo "decoding the 60-second recording: real-time factor $plain with no list, $listed with 1,000 words"
  check "decoding time with 1,000 listed words against none" "$(ratio "$listed" "$plain")" "<" 1.15
  listed_words pocketsphinx

  # Word confidence: the share of wrong words under 0.5 against at 0.5 or over, on real speech
  # (pocketsphinx-testdata's five LibriVox clips, with their transcription) and on flite's rms,
  # awb and kal voices reading twelve sentences each (the last of bench/voice-sentences.txt).
  echo "== word confidence: share of wrong words under 0.5 against at 0.5 or over"
  librivox=/usr/share/pocketsphinx/test/data/librivox
  pairs=()
  while read -r line; do
    id=$(sed -E 's/.*\((.*)\)$/\1/' <<< "$line")
    build/bench/decode_bench words-all "$librivox/$id.wav" 2> "$work/heard-$id.txt"
    pairs+=("$(sed -E 's/<\/?s>//g; s/\(.*\)$//' <<< "$line")" "$work/heard-$id.txt")
  done < "$librivox/transcription"
  echo "LibriVox clips (real speech): $(bench/confidence.py "${pairs[@]}" | paste -sd';')"
  pairs=()
  grep -v '^#' bench/voice-sentences.txt | tail -n 12 > "$work/confidence-sentences.txt"
  for voice in rms awb kal; do
    n=0
    while read -r sentence; do
      n=$((n + 1))
      flite -voice $voice -t "$sentence" -o "$work/c-$voice-$n.wav"
      build/bench/decode_bench words-all "$work/c-$voice-$n.wav" 2> "$work/c-$voice-$n.txt"
      pairs+=("$sentence" "$work/c-$voice-$n.txt")
    done < "$work/confidence-sentences.txt"
  done
  echo "flite voices: $(bench/confidence.py "${pairs[@]}" | paste -sd';')"
fi

if runs sounds; then
  echo "== sounds that are no speech: words written with the recogniser's judgement against without"
  bench/non_speech.py build/bench/decode_bench "$work" > "$work/non_speech.txt"
  while read -r kind set a b c d e; do
    if [ "$kind" = sounds ]; then
      echo "sounds, $set ($a min): $b words with, $c without"
      [ "$set" = held-out ] && check "words from held-out sounds with the judgement against without" "$(ratio "$b" "$c")" "<" 0.35
    else
      echo "speech, ${set//_/ } ($a words): right words $b with, $c without; inserted $d with, $e without"
      [[ "$set" == *held_out* ]] && check "right words of held-out speech (${set//_/ }) kept" "$(ratio "$b" "$c")" ">=" 0.99
    fi
  done < "$work/non_speech.txt"
fi

if runs echo; then
  # total: leaked A -> B words; user alone C -> D errors; double talk E -> F errors (of N words)
  echo_totals() { sed -n 's/^total: leaked \([0-9]*\) -> \([0-9]*\) words; user alone \([0-9]*\) -> \([0-9]*\) errors; double talk \([0-9]*\) -> \([0-9]*\) errors (of \([0-9]*\) words)/\1 \2 \3 \4 \5 \6 \7/p'; }
  for set in tune held-out held-out-2 held-out-3; do
    echo "== calls on speakers (bench/echo_bench $set): without the canceller -> with it"
    build/bench/echo_bench $set | tee "$work/echo-$set.txt"
    read -r leakOff leakOn aloneOff aloneOn talkOff talkOn words < <(echo_totals < "$work/echo-$set.txt") || true
    check "$set: remote words under \"you\" with the canceller, of $leakOff without" "$leakOn" "<=" 10
    check "$set: the user alone, errors with the canceller, of $aloneOff without ($words words)" "$aloneOn" "<=" $((aloneOff + 2))
    check "$set: double talk, errors with the canceller against without" "$(ratio "$talkOn" "$talkOff")" "<" 0.6
  done
  # A call's start: the microphone waits for the first echo path and the filter learns from what
  # it held (PocketSphinx hears words in what a filter that has not learnt the echo well leaves).
  for set in "tune cold" "held-out cold" "held-out-2 cold" "held-out-3 cold" "tune cold seed"; do
    echo "== a call's start (echo_bench $set): the canceller has heard nothing$([[ $set == *seed ]] && echo "; the server's latencies give the delay")"
    # shellcheck disable=SC2086
    build/bench/echo_bench $set | tee "$work/echo-cold.txt"
    read -r coldOff coldOn coldAloneOff coldAloneOn _ < <(echo_totals < "$work/echo-cold.txt") || true
    check "$set: remote words under \"you\" with the canceller against without" "$(ratio "$coldOn" "$coldOff")" "<" 0.5
    check "$set: the user alone, errors with the canceller, of $coldAloneOff without" "$coldAloneOn" "<=" $((coldAloneOff + 2))
  done
  echo "== WebRTC's canceller in place of ours, told the true delay, lowest suppression (echo_bench tune webrtc=low)"
  build/bench/echo_bench tune webrtc=low | tee "$work/echo-webrtc.txt"
  read -r _ webLeak _ _ _ webTalk _ < <(echo_totals < "$work/echo-webrtc.txt") || true
  read -r _ ourLeak _ _ _ ourTalk _ < <(echo_totals < "$work/echo-tune.txt") || true
  echo "remote words leaked: WebRTC $webLeak, ours $ourLeak; double-talk errors: WebRTC $webTalk, ours $ourTalk"
  # The same calls on the default Whisper model.
  scripts/fetch-hub-model.sh openai/whisper-base build-hub-cache
  base=$(echo build-hub-cache/models--openai--whisper-base/snapshots/*)
  # Live, as a new user's laptop has it: the server's loopback into the microphone, six calls.
  for engine in "$base" pocketsphinx; do
    echo "== six live calls on speakers, $([ "$engine" = pocketsphinx ] && echo PocketSphinx || echo whisper-base) (bench/live_echo.sh)"
    bench/live_echo.sh build/vozeraz "$engine" 6 > "$work/live-echo.txt" || misses+=("live calls on speakers ($engine)")
    sed 's/^/  /' "$work/live-echo.txt"
    leaked=$(sed -n 's/^total: \([0-9]*\) words under you.*/\1/p' "$work/live-echo.txt")
    remote=$(sed -n 's/^total: .*(\([0-9]*\) remote segments written)/\1/p' "$work/live-echo.txt")
    check "live calls on speakers ($engine): remote segments written" "${remote:-}" ">" 0
    [ "$engine" = pocketsphinx ] || check "Whisper: live calls on speakers, words written under \"you\" in 6 calls" "$leaked" "<=" 2
  done
  for set in tune held-out held-out-2 held-out-3 "tune cold" "held-out cold" "held-out-2 cold" "held-out-3 cold" "tune cold seed"; do
    echo "== calls on speakers on openai/whisper-base (bench/echo_bench $set)"
    # shellcheck disable=SC2086
    build/bench/echo_bench $set model="$base" | tee "$work/echo-whisper.txt"
    read -r leakOff leakOn aloneOff aloneOn talkOff talkOn words < <(echo_totals < "$work/echo-whisper.txt") || true
    check "Whisper, $set: remote words under \"you\" with the canceller, of $leakOff without" "$leakOn" "<=" 10
    check "Whisper, $set: the user alone, errors with the canceller, of $aloneOff without ($words words)" "$aloneOn" "<=" $((aloneOff + 2))
  done
fi

if runs learning; then
  echo "== your voice learned during sessions: test sentences by the stock model, then by a session that starts from what one before learned (bench/adapt_bench)"
  # A session of the user's recogniser hears a voice's learning recordings until it has kept what
  # it learned; the test recordings are then decoded without and with it. The flite voices learn
  # from the first 30 sentences of bench/voice-sentences.txt and the sentences of bench/talk.txt,
  # and are tested on the last 20 of bench/voice-sentences.txt; the real voice learns from the
  # prompts that are no voicemail prompts and is tested on the voicemail prompts. The rule of what
  # is sure enough to learn from was chosen on slt and rms; awb, kal16 and allison are held out.
  mapfile -t voice_sentences < <(grep -v '^#' bench/voice-sentences.txt)
  mapfile -t talk_sentences < <(tr '\n' ' ' < bench/talk.txt | sed 's/\([.?!]\) /\1\n/g')
  mapfile -t prompt_lines < <(allison_prompts)
  held_stock=0 held_adapted=0
  for voice in slt rms awb kal16 allison; do
    folder=$work/learning-$voice
    mkdir -p "$folder"
    spoken=()
    if [ $voice = allison ]; then
      for line in "${prompt_lines[@]}"; do
        read -r name text <<< "$line"
        if [[ $name == vm-* ]]; then echo "$prompts/$name.wav" >> "$folder/test"; spoken+=("$text")
        else echo "$prompts/$name.wav" >> "$folder/learn"; fi
      done
    else
      learning=("${voice_sentences[@]:0:30}" "${talk_sentences[@]}")
      for i in "${!learning[@]}"; do
        flite -voice $voice -t "${learning[$i]}" -o "$folder/l$i.wav"
        echo "$folder/l$i.wav" >> "$folder/learn"
      done
      for i in $(seq 30 49); do
        flite -voice $voice -t "${voice_sentences[$i]}" -o "$folder/t$i.wav"
        echo "$folder/t$i.wav" >> "$folder/test"
        spoken+=("${voice_sentences[$i]}")
      done
    fi
    XDG_DATA_HOME=$folder/data VOZERAZ_DEBUG=1 build/bench/adapt_bench "$folder/learn" "$folder/test" \
      > "$folder/out.txt" 2> "$folder/debug.txt"
    stock=$(errors "${spoken[*]}" "$(sed -n 's/^stock: //p' "$folder/out.txt")")
    adapted=$(errors "${spoken[*]}" "$(sed -n 's/^adapted: //p' "$folder/out.txt")")
    set=tune
    case $voice in awb | kal16 | allison) set=held-out; held_stock=$((held_stock + stock)); held_adapted=$((held_adapted + adapted)) ;; esac
    echo "$voice ($set, $(wc -l < "$folder/learn") recordings to learn from, $(wc -w <<< "${spoken[*]}") words tested): $(head -n 1 "$folder/out.txt"), $(sed -n 's/^voice \(learned from .* s\), in use from now$/the run \1/p' "$folder/debug.txt" | head -n 1); word errors $stock stock, $adapted learned"
    check "$voice: word errors with what was learned beyond the stock model's (noise: 3)" "$((adapted - stock))" "<=" 3
  done
  check "held-out voices: word errors with what was learned against the stock model" "$(ratio "$held_adapted" "$held_stock")" "<" 0.9
fi

if runs live; then
  source scripts/pulse-server.sh
  trap 'stop_pulse_server; rm -rf "$work"' EXIT
  fifo=$work/control
  mkfifo "$fifo"
  stamp() { date +%s.%N; }

  echo "== start to READY, median of 9: mode mic and mode both, and the bare decoder's load"
  # ready_seconds MODE: from starting vozeraz to its READY line; then stops it.
  ready_seconds() {
    local started ready line
    started=$(stamp)
    coproc session { build/vozeraz en-US 1 "$1" 2>/dev/null; }
    while IFS= read -r line <&"${session[0]}"; do [ "$line" = READY ] && break; done
    ready=$(stamp)
    echo stop >&"${session[1]}"
    wait "$session_PID" || true
    awk -v a="$started" -v b="$ready" 'BEGIN { printf "%.3f\n", b - a }'
  }
  # Each round measures all four, so that the machine's speed, which drifts, weighs on each alike.
  bares=(); twos=(); mics=(); boths=()
  for _ in 1 2 3 4 5 6 7 8 9; do
    bares+=("$(build/bench/decode_bench load | awk '{print $2}')")
    twos+=("$( (build/bench/decode_bench load & build/bench/decode_bench load; wait) | awk '{print $2}' | sort -n | tail -n 1)")
    mics+=("$(ready_seconds mic)")
    boths+=("$(ready_seconds both)")
  done
  bare=$(median "${bares[@]}"); two=$(median "${twos[@]}"); mic=$(median "${mics[@]}"); both=$(median "${boths[@]}")
  echo "READY: mode mic $mic s, mode both $both s; the bare decoder loads in $bare s, and two of them in two" \
       "processes at once in $two s ($(ratio "$two" "$bare") of one: what two loads side by side cost on this machine)"
  check "start to READY, mode both against mode mic" "$(ratio "$both" "$mic")" "<=" 1.15
  check "start to READY, mode mic against the bare decoder's load" "$(ratio "$mic" "$bare")" "<=" 1.2

  echo "== latency from the end of a sentence to its SEGMENT line (idle 1 s), mode both"
  for s in 1 2 3 4 5 6; do flite -voice rms -t "Sentence number $s is about the quarterly report." -o "$work/s$s.wav"; done
  build/vozeraz --no-adapt en-US 1 both < "$fifo" | while IFS= read -r line; do echo "$(stamp) $line"; done > "$work/lines.txt" &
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
  echo "of which 1.0 s idle time (counted from the end of the speech, so the decoder's 0.6 s end-of-speech wait lies inside it), up to 0.25 s polling"
  check "end of a sentence to its SEGMENT line, median s (idle time 1 s)" \
        "$(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' "$work/latency.txt")" "<" 1.5

  echo "== CPU while both sides of a call talk, mode both: real speech (pocketsphinx-testdata's LibriVox clips)"
  # The remote side reads the five clips in one order and the user the same clips in reverse,
  # so that the two sides overlap most of the call, with the canceller on.
  clips=(/usr/share/pocketsphinx/test/data/librivox/*.wav)
  sox "${clips[@]}" "$work/remote.wav"
  sox $(printf '%s\n' "${clips[@]}" | tac) "$work/user.wav"
  call=$(soxi -D "$work/remote.wav")
  build/vozeraz --no-adapt en-US 1 both < "$fifo" > /dev/null &
  pid=$!
  exec 3> "$fifo"
  sleep 3
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  started=$(stamp)
  if command -v perf > /dev/null; then
    perf record -q -F 499 -g -p "$pid" -o "$work/perf.data" > /dev/null 2>&1 &
    profiler=$!
  fi
  paplay -d speakers "$work/remote.wav" & paplay -d mic_in "$work/user.wav"
  wait %%
  sleep 2  # the last words decoded
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  ended=$(stamp)
  [ -n "${profiler:-}" ] && kill -INT "$profiler" && wait "$profiler" || true
  # The same call once more in the same session: a call already under way, where each side's
  # first utterances (decoded twice while the cepstral mean settles) lie behind.
  again_t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  again_started=$(stamp)
  paplay -d speakers "$work/remote.wav" & paplay -d mic_in "$work/user.wav"
  wait %%
  sleep 2
  again_t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  again_ended=$(stamp)
  echo stop >&3
  exec 3>&-
  wait "$pid"
  # call_cpu T0 T1 STARTED ENDED: CPU seconds per second of wall time between the two stamps.
  call_cpu() { awk -v a="$1" -v b="$2" -v s="$3" -v e="$4" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (b - a) / hz / (e - s) }'; }
  first_call=$(call_cpu "$t0" "$t1" "$started" "$ended")
  under_way=$(call_cpu "$again_t0" "$again_t1" "$again_started" "$again_ended")
  check "CPU while both sides talk in mode both, CPU seconds per second of call ($call s of speech)" "$first_call" "<=" 0.4
  check "the same once the call is under way, CPU seconds per second of call" "$under_way" "<=" 0.4
  # The machine's speed beside it: the bare decoder (default settings, each side's audio as one
  # utterance) over both sides of the call, one after the other, less its two loads.
  # cpu_seconds COMMAND…: its user and system CPU seconds; nothing (a miss below) when it fails.
  cpu_seconds() { /usr/bin/time -o "$work/time.txt" -f '%U %S' "$@" > /dev/null 2>&1 && tail -n 1 "$work/time.txt" | awk '{ print $1 + $2 }'; }
  load=$(cpu_seconds build/bench/decode_bench load)
  remote=$(cpu_seconds build/bench/decode_bench bare "$work/remote.wav")
  user=$(cpu_seconds build/bench/decode_bench bare "$work/user.wav")
  sides=$(awk -v a="$remote" -v b="$user" -v l="$load" -v s="$call" \
            'BEGIN { if (a != "" && b != "" && l != "") printf "%.3f", (a + b - 2 * l) / s }')
  [ -n "$sides" ] || { echo "decode_bench failed on the call's audio"; misses+=("the bare decoder over the call"); }
  echo "the bare decoder over both sides' audio, for reference: $sides CPU seconds per second of call;" \
       "ours $(ratio "$first_call" "$sides") of it at the start of a session, $(ratio "$under_way" "$sides") under way"
  if [ -f "$work/perf.data" ]; then
    echo "where it goes (perf, share of samples by library):"
    perf report -i "$work/perf.data" --no-children --sort dso -g none 2>/dev/null | grep '%' | head -n 8
  fi

  echo "== CPU while capturing silence in mode both (30 s)"
  build/vozeraz --no-adapt en-US 1 both < "$fifo" > /dev/null &
  pid=$!
  exec 3> "$fifo"
  sleep 3
  t0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 30
  t1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  echo stop >&3
  exec 3>&-
  wait "$pid"
  check "CPU while capturing silence in mode both, % of one core" \
        "$(awk -v a="$t0" -v b="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz / 30 * 100 }')" "<" 2

  echo "== a talk without pauses (bench/talk.txt read by flite), mode system, idle 1 s"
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
  echo "$(soxi -D "$work/talk.wav" | cut -d. -f1) s of speech; word error rate $(bench/wer.py "$text" "$recognised")"
  check "SEGMENT lines of the talk" "$(grep -c '^SEGMENT ' "$work/talk-lines.txt")" ">=" 4
  check "longest PARTIAL line of the talk, characters" \
        "$(grep '^PARTIAL ' "$work/talk-lines.txt" | awk '{ if (length > m) m = length } END { print m + 0 }')" "<" 300

  echo "== stop to exit in the middle of the talk, mode both: eight stops, the remote side alone and both sides"
  # Each stop comes while speech is under way, so each side's decoder closes its last utterance
  # then; the user reads the talk too, by flite's slt voice. timeout's 124 is the stop in time.
  flite -voice slt -t "$text" -o "$work/talk-slt.wav"
  # stop_seconds AT [user]: from stop to exit, AT seconds into the talk; a player that fails
  # ends the run.
  stop_seconds() {
    build/vozeraz --no-adapt en-US 1 both < "$fifo" > /dev/null &
    local pid=$! stopped
    exec 3> "$fifo"
    sleep 2
    if [ -n "${2:-}" ]; then timeout "$1" paplay -d mic_in "$work/talk-slt.wav" & fi
    timeout "$1" paplay -d speakers "$work/talk.wav" || [ $? -eq 124 ]
    if [ -n "${2:-}" ]; then wait %% || [ $? -eq 124 ]; fi
    stopped=$(stamp)
    echo stop >&3
    exec 3>&-
    wait "$pid"
    awk -v a="$stopped" -v b="$(stamp)" 'BEGIN { printf "%.3f\n", a < b ? b - a : 0 }'
  }
  for at in 6 9 12 15 18 21 24 27; do stop_seconds "$at" >> "$work/stops-alone.txt"; done
  for at in 6 9 12 15 18 21 24 27; do stop_seconds "$at" user >> "$work/stops-together.txt"; done
  mapfile -t alone < "$work/stops-alone.txt"
  mapfile -t together < "$work/stops-together.txt"
  echo "stop to exit (s), the remote side alone: ${alone[*]}; both sides: ${together[*]}"
  check "stop to exit while the remote side talks, median s" "$(median "${alone[@]}")" "<" 0.5
  check "stop to exit while both sides talk, median s" "$(median "${together[@]}")" "<" 0.5

  echo "== lag with both cores loaded: the talk into both sinks of mode both, two busy loops beside"
  for _ in 1 2; do (while :; do :; done) & done
  hogs=$(jobs -p | tail -n 2)
  build/vozeraz --no-adapt en-US 1 both < "$fifo" | while IFS= read -r line; do echo "$(stamp) $line"; done > "$work/loaded.txt" &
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
  last=$( (grep ' SEGMENT ' "$work/loaded.txt" || true) | tail -n 1 | awk '{print $1}')
  echo "(1 s idle time, up to 0.25 s polling, 0.6 s end-of-speech wait: about 1.9 s when the decoders keep up)"
  check "both cores busy: the end of a talk into both channels to its last SEGMENT line, s" \
        "$(awk -v a="$ended" -v b="$last" 'BEGIN { printf "%.2f", b - a }')" "<" 3

  echo "== listed words, live: the sentences with a name or tool, then the controls, played into the microphone"
  make_word_files
  empty_config=$work/config
  mkdir -p "$empty_config"  # no user list of the machine's own
  for list in with without; do
    for part in sentences controls; do
      XDG_CONFIG_HOME=$empty_config build/vozeraz --no-adapt $([ $list = with ] && echo --words "$work/words.txt") en-US 1 mic \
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
    said=$(sed -n 's/^\(SEGMENT\|FINAL\) //p' "$work/live-$list-sentences.txt" | tr '\n' ' ')
    found=$( (grep -o -w -F -f "$work/words.txt" <<< "$said" || true) | sort -u | wc -l)
    false=$(sed -n 's/^\(SEGMENT\|FINAL\) //p' "$work/live-$list-controls.txt" | grep -o -w -F -f "$work/words.txt" | wc -l || true)
    echo "$list the list: $found of $(( ${#names[@]} + ${#tools[@]} )) listed words written as listed;" \
         "listed words in the control sentences: $false;" \
         "the other words of the sentences: word error rate $(bench/wer.py "$(echo $carrier)" "$(without_listed <<< "$said")")"
    if [ $list = with ]; then
      check "live: listed words written as listed, of 30" "$found" ">=" 20
      check "live: listed words in the control sentences" "$false" "==" 0
    fi
  done

  # dictate DATA_HOME MODE SINK FILE...: the text of a session (idle 1 s) while the files play
  # into the sink, 1.5 s apart, its labels taken off.
  dictate() {
    local data=$1 mode=$2 sink=$3 pid
    shift 3
    mkdir -p "$data"
    XDG_DATA_HOME=$data build/vozeraz --no-adapt en-US 1 "$mode" < "$fifo" > "$work/dictated.txt" &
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
  echo "== your voice: enrolment from the recordings of one voice, then other sentences of it into the microphone"
  # Two flite voices read 30 sentences to enrol and 20 others to measure; the real voice of
  # Asterisk's prompts gives 60 prompts to enrol and 20 voicemail prompts to measure.
  mapfile -t voice_sentences < <(grep -v '^#' bench/voice-sentences.txt)
  mapfile -t prompt_lines < <(allison_prompts)
  mapfile -t enrol_prompts < <(printf '%s\n' "${prompt_lines[@]}" | grep -v '^vm-' | awk 'NR % 2')
  mapfile -t measure_prompts < <(printf '%s\n' "${prompt_lines[@]}" | grep '^vm-' | awk 'NR % 2')
  if [ ${#enrol_prompts[@]} -lt 60 ] || [ ${#measure_prompts[@]} -lt 20 ]; then
    echo "too few Asterisk prompts (${#enrol_prompts[@]} to enrol, ${#measure_prompts[@]} to measure):" \
         "packages asterisk-core-sounds-en and asterisk-core-sounds-en-wav" >&2
    exit 1
  fi
  for voice in slt awb allison; do
    mkdir -p "$work/enrol-$voice" "$work/measure-$voice" "$work/data-$voice"
    measured=()
    if [ $voice = allison ]; then
      for i in $(seq 0 59); do
        read -r name text <<< "${enrol_prompts[$i]}"
        cp "$prompts/$name.wav" "$work/enrol-$voice/s$i.wav"
        echo "$text" > "$work/enrol-$voice/s$i.txt"
      done
      for i in $(seq 0 19); do
        read -r name text <<< "${measure_prompts[$i]}"
        cp "$prompts/$name.wav" "$work/measure-$voice/s$i.wav"
        measured+=("$text")
      done
    else
      for i in $(seq 0 29); do
        flite -voice $voice -t "${voice_sentences[$i]}" -o "$work/enrol-$voice/s$i.wav"
        echo "${voice_sentences[$i]}" > "$work/enrol-$voice/s$i.txt"
      done
      for i in $(seq 0 19); do
        flite -voice $voice -t "${voice_sentences[$((30 + i))]}" -o "$work/measure-$voice/s$i.wav"
        measured+=("${voice_sentences[$((30 + i))]}")
      done
    fi
    started=$(stamp)
    XDG_DATA_HOME=$work/data-$voice build/vozeraz --enroll "$work/enrol-$voice" en-US > "$work/enrol-$voice.txt"
    echo "$voice: $(tail -n 1 "$work/enrol-$voice.txt") in $(awk -v a="$started" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }') s," \
         "$(grep -c '^PROGRESS' "$work/enrol-$voice.txt") PROGRESS lines, $(grep -c '^ERROR' "$work/enrol-$voice.txt") left out"
    for profile in stock voice; do
      data=$work/empty-data
      [ $profile = voice ] && data=$work/data-$voice
      heard=$(dictate "$data" mic mic_in "$work/measure-$voice"/s{0..19}.wav)
      rate=$(bench/wer.py "${measured[*]}" "$heard")
      echo "  $profile model: word error rate $rate"
      eval "wer_$profile=${rate%% *}"
    done
    check "$voice: word errors with the voice profile against the stock model" "$(ratio "$wer_voice" "$wer_stock")" "<" 0.85
  done
  echo "the remote side (mode both, the slt sentences from the speakers), without and with the slt profile:"
  for data in "$work/empty-data" "$work/data-slt"; do
    heard=$(dictate "$data" both speakers "$work/measure-slt"/s{0..19}.wav)
    echo "  word error rate $(bench/wer.py "${voice_sentences[*]:30:20}" "$heard")"
  done

  minutes=${LIVE_MINUTES:-10}
  echo "== memory over $minutes minutes of the talk without pauses, mode both, and stop to exit after it"
  build/vozeraz --no-adapt en-US 2 both < "$fifo" > /dev/null &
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
  check "stop to exit after it, s" "$(awk -v a="$stopped" -v b="$(stamp)" 'BEGIN { printf "%.3f", b - a }')" "<" 0.5
  check "resident memory after the last play against after the first" "$(ratio "${samples[-1]}" "${samples[0]}")" "<" 1.1
fi

if runs whisper; then
  echo "== the Whisper engine beside transformers and faster-whisper (bench/whisper_bench.py)"
  # The references come from PyPI, in a virtual environment of the bench's own: never the product's.
  [ -x .cache/whisper-bench/bin/python ] || python3 -m venv .cache/whisper-bench
  .cache/whisper-bench/bin/pip install -q torch transformers faster-whisper soundfile
  for size in tiny base small; do scripts/fetch-hub-model.sh "openai/whisper-$size" build-hub-cache; done
  BENCH_WORK=$work .cache/whisper-bench/bin/python bench/whisper_bench.py build/vozeraz build-hub-cache \
    openai/whisper-tiny openai/whisper-base openai/whisper-small 2> "$work/whisper.log" |
    tee "$work/whisper.txt" || { tail -20 "$work/whisper.log"; exit 1; }
  # Live dictation on two cores: both sides of a call talking at once (30 speechocean762 sentences
  # a channel), one side (20), and a minute of quiet; every model size on both sides, to say which
  # the default can be. live_whisper_bench prints each figure beside its target.
  echo "== live channels on one Whisper model, two cores (bench/live_whisper_bench)"
  sentences=$(ls ../shared/speech/speechocean762/*.flac | head -30)
  for size in tiny base small; do
    model=$(echo build-hub-cache/models--openai--whisper-$size/snapshots/*)
    modes="both"
    [ $size = base ] && modes="both one quiet"
    for mode in $modes; do
      echo "openai/whisper-$size, $mode:"
      # shellcheck disable=SC2086
      taskset -c 0,1 build/bench/live_whisper_bench "$model" $mode $([ $mode = one ] && echo "$sentences" | head -20 || echo $sentences) |
        sed 's/^/  /'
    done
  done
  echo "== memory over ${LIVE_MINUTES:-10} minutes of a call on whisper-base, both sides talking (bench/whisper_memory.sh)"
  taskset -c 0,1 bench/whisper_memory.sh build/vozeraz "$(echo build-hub-cache/models--openai--whisper-base/snapshots/*)" \
    "${LIVE_MINUTES:-10}" > "$work/whisper-memory.txt" || misses+=("Whisper: memory over a long call")
  grep -v '^minute' "$work/whisper-memory.txt" | sed 's/^/  /' || true
  echo "== listed words on Whisper (openai/whisper-base): the list is the model's prompt (bench/words_bench whisper)"
  base=$(echo build-hub-cache/models--openai--whisper-base/snapshots/*)
  listed_words "$base" whisper-
  # A list longer than the listed words' part of the prompt: 300 made-up names after the held-out
  # words (the prompt full of names) and before them (the held-out words left out of the prompt,
  # still written as listed). Neither may cost the prompts' other words.
  python3 -c 'import itertools; s = ["ka", "ro", "vel", "dri", "mon", "tas", "lu", "ber", "zin", "qo"]
print("\n".join(("Z" + a + b + c) for a, b, c in itertools.islice(itertools.product(s, s, s), 300)))' > "$work/made-up.txt"
  cat "$work/real-words.txt" "$work/made-up.txt" > "$work/long-after.txt"
  cat "$work/made-up.txt" "$work/real-words.txt" > "$work/long-before.txt"
  asterisk_prompts held "${held_prompts[@]}"
  short=$(bench/wer.py "$(cat "$work/said-held.txt")" "$(cat "$work/real-whisper-held-with.txt")")
  echo "held-out prompts with the 4 words listed: word error rate $short"
  for order in after before; do
    build/bench/words_bench whisper "$base" "$work/long-$order.txt" "${recordings[@]}" > "$work/long-$order-heard.txt"
    long=$(bench/wer.py "$(cat "$work/said-held.txt")" "$(cat "$work/long-$order-heard.txt")")
    hits=$(python3 - "$work/real-words.txt" "$work/said-held.txt" "$work/long-$order-heard.txt" <<'PY'
import re, sys
words = open(sys.argv[1]).read().split()
said, heard = open(sys.argv[2]).read(), open(sys.argv[3]).read()
print(sum(min(len(re.findall(r"\b%s\b" % w, said, re.I)), len(re.findall(r"\b%s\b" % w, heard, re.I))) for w in words))
PY
)
    made_up=$(grep -c -w -F -f "$work/made-up.txt" "$work/long-$order-heard.txt" || true)
    echo "with 300 made-up names listed $order them: $hits listed words said written as listed, $made_up recordings with a made-up name, word error rate $long"
    check "Whisper: the held-out prompts' word errors with 300 names listed $order the words, against the words alone" \
          "$(ratio "${long%% *}" "${short%% *}")" "<" 1.5
    check "Whisper: recordings given a made-up name" "$made_up" "==" 0
  done

  # The streaming policy's cost: partial text against the final text, per recording, on the
  # sentences the policy was tuned on (the first 40 speechocean762 and LibriVox) and on others.
  echo "== partial results against the final ones (bench/streaming_bench), whisper-base, two cores"
  tune=$(ls ../shared/speech/speechocean762/*.flac | head -40)
  held=$(ls ../shared/speech/speechocean762/*.flac | sed -n 41,100p)
  for set in tune held; do
    files=${!set}
    [ $set = tune ] && files="$files $(ls /usr/share/pocketsphinx/test/data/librivox/*.wav)"
    echo "$set:"
    # shellcheck disable=SC2086
    taskset -c 0,1 build/bench/streaming_bench build-hub-cache/models--openai--whisper-base/snapshots/* 1.0 0.4 8 $files |
      bench/streaming.py ../shared/speech/speechocean762/transcripts.tsv /usr/share/pocketsphinx/test/data/librivox/transcription |
      sed 's/^/  /'
  done

  # The streaming policy's cost on the final text: live final results (utterances as the gate
  # finds them, live_whisper_bench's sounds mode) against the same recordings transcribed as files
  # (streaming_bench's final text), on the sentences the live rules were chosen on (the first 40),
  # the next 60 (held out, then looked into) and the last 150 (held out since).
  echo "== live final results against the files' transcription (bench/live_wer.py), whisper-base, two cores"
  for set in tune held held-2; do
    case $set in tune) lines=1,40 ;; held) lines=41,100 ;; held-2) lines=101,250 ;; esac
    files=$(ls ../shared/speech/speechocean762/*.flac | sed -n "${lines}p")
    # shellcheck disable=SC2086
    live=$(taskset -c 0,1 build/bench/live_whisper_bench "$base" sounds $files |
      bench/live_wer.py ../shared/speech/speechocean762/transcripts.tsv | sed -n 's/.*results \([0-9.]*\) %.*/\1/p')
    # shellcheck disable=SC2086
    whole=$(taskset -c 0,1 build/bench/streaming_bench "$base" 1.0 0.4 8 $files |
      bench/streaming.py ../shared/speech/speechocean762/transcripts.tsv /usr/share/pocketsphinx/test/data/librivox/transcription |
      sed -n 's/.*final \([0-9.]*\) %.*/\1/p')
    echo "$set (sentences $lines): live final results $live % wrong, the files transcribed $whole %"
    if [ $set = tune ]; then
      echo "  live against the files: $(ratio "$live" "$whole") (the set the live rules were chosen on)"
    else
      check "Whisper: live word errors against the files', $set" "$(ratio "$live" "$whole")" "<=" 1.10
    fi
  done
fi

if [ ${#misses[@]} -gt 0 ]; then
  echo "== ${#misses[@]} figures missed their targets:"
  printf '  %s\n' "${misses[@]}"
  exit 1
fi
echo "== every figure met its target"

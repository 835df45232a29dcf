// Live channels on one Whisper model, as a session runs them: each recogniser is fed its own
// stream of recordings (1.5 s of quiet between them) in real time, 100 ms a buffer. MODE says who
// talks: `both` (the two sides of a call at once), `one` (one side; the other channel hears
// quiet) or `quiet` (a minute of quiet on both). The bench prints, each beside its target:
// - when the first partial result of a recording came after its speech began, and the final
//   result after its speech ended (speech: the 10 ms frames within 35 dB of the recording's
//   loudest, found by the bench, not by the recogniser);
// - the partial results in a row of one recording where the later takes back a word the earlier
//   showed before its last two;
// - how long after each word of a final result was spoken (its time in the final result) the
//   partial results showed it for good (held in its place by every later one);
// - the process's CPU seconds per second of audio, and the final results' delay over the last
//   half of the run against the first (a growing delay: behind real time);
// - how long the recognisers took to finish once the audio ended;
// - in a run of ten minutes or more, how much the resident memory grew from the run's first tenth
//   to its last (flat: within 10 MiB, whatever the length of the run).
// MODE `sounds` feeds the files (sounds that are no speech) to one channel without a clock and
// prints the words written a minute of them, and each file's final results (between bars).
// Run it under `taskset -c 0,1` for two cores.
// usage: live_whisper_bench MODEL_FOLDER both|one|quiet FILE... (files dealt to the talking channels in turn)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/model_choice.hpp"
#include "app/recording_reader.hpp"
#include "partial_text.hpp"
#include "speech/whisper/whisper_recognizer.hpp"

using namespace vozeraz;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double rate = 16000;
constexpr double gapSeconds = 1.5;
constexpr std::uint32_t bufferFrames = 1600;
constexpr double quietSeconds = 60;

// Where a recording's speech lies in its channel's stream, in seconds.
struct Speech {
  double start, end;
};

struct Arrival {
  double audioEnd;  // the event's end, seconds of the channel's audio
  double wall;      // seconds since the first buffer
  std::string text;
  std::vector<TimedWord> words = {};  // a final result's, timed in the channel's audio
};

// How long after each word of a recording's final result was spoken it was shown for good: from
// the first partial result that it and every later one hold in its place (or the final result
// itself). `partials` in order (those after the final are not its); none for a final whose words
// are not its text's.
std::optional<std::vector<double>> shownBehind(const std::vector<const Arrival*>& partials, const Arrival& final) {
  const std::vector<std::string> wanted = wordsOf(final.text);
  if (wanted.size() != final.words.size()) return std::nullopt;
  std::size_t before = 0;
  while (before < partials.size() && partials[before]->wall <= final.wall) ++before;
  std::vector<double> behind;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    double shown = final.wall;
    for (std::size_t p = before; p-- > 0;) {
      const std::vector<std::string> partial = wordsOf(partials[p]->text);
      if (i >= partial.size() || partial[i] != wanted[i]) break;
      shown = partials[p]->wall;
    }
    behind.push_back(shown - final.words[i].end);
  }
  return behind;
}

struct ChannelLog {
  std::mutex mutex;
  std::vector<Arrival> finals, partials;
  bool failed = false;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The process's resident memory, MiB.
double residentMiB() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return NAN;
  long pages = 0, resident = 0;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20) : NAN;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The speech of a recording that begins `offset` seconds into its stream.
Speech speechOf(std::span<const float> samples, double offset) {
  constexpr std::size_t frame = 160;
  std::vector<double> levels;
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
    double energy = 0;
    for (std::size_t i = at; i < at + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(10 * std::log10(energy / frame + 1e-12));
  }
  const double loudest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
  std::size_t first = 0, last = levels.size();
  while (first < levels.size() && levels[first] < loudest - 35) ++first;
  while (last > first && levels[last - 1] < loudest - 35) --last;
  return {offset + first * frame / rate, offset + last * frame / rate};
}


void report(const char* figure, double value, const char* unit, const char* relation, double target) {
  const bool met = std::isnan(value) ? false : (std::strcmp(relation, "<=") == 0 ? value <= target : value >= target);
  std::printf("%-58s %8.2f %-4s (target %s %.2f)%s\n", figure, value, unit, relation, target, met ? "" : "  MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[2], "both") != 0 && std::strcmp(argv[2], "one") != 0 &&
                   std::strcmp(argv[2], "quiet") != 0 && std::strcmp(argv[2], "sounds") != 0)) {
    std::fprintf(stderr, "usage: live_whisper_bench MODEL_FOLDER both|one|quiet|sounds FILE...\n");
    return 2;
  }
  const std::string mode = argv[2];
  const bool sounds = mode == "sounds";
  const int talking = mode == "both" ? 2 : mode == "one" || sounds ? 1 : 0;
  std::vector<float> streams[2];
  std::vector<Speech> speech[2];
  for (int i = 3; talking > 0 && i < argc; ++i) {
    const int c = (i - 3) % talking;
    std::vector<float> samples;
    if (const auto failure = readRecording(argv[i], [&](std::span<const float> piece) {
          samples.insert(samples.end(), piece.begin(), piece.end());
        })) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 1;
    }
    speech[c].push_back(speechOf(samples, static_cast<double>(streams[c].size()) / rate));
    streams[c].insert(streams[c].end(), samples.begin(), samples.end());
    streams[c].insert(streams[c].end(), static_cast<std::size_t>(gapSeconds * rate), 0.0f);
  }
  const std::size_t longest =
      talking > 0 ? std::max(streams[0].size(), streams[1].size()) : static_cast<std::size_t>(quietSeconds * rate);
  for (std::vector<float>& stream : streams) stream.resize(longest, 0.0f);

  const auto model = std::make_shared<const WhisperTranscriber>(argv[1], chosenWeightForm());
  const AudioFormat format{rate, 1, SampleType::int16, true};
  ChannelLog logs[2];
  std::unique_ptr<WhisperRecognizer> recognizers[2];
  Clock::time_point start;
  const auto since = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  for (int c = 0; c < 2; ++c) {
    ChannelLog& log = logs[c];
    recognizers[c] = std::make_unique<WhisperRecognizer>(
        model, format,
        [&log, &since](RecognitionEvent event) {
          std::lock_guard lock(log.mutex);
          if (event.kind == RecognitionEvent::Kind::finalResult && !event.text.empty())
            log.finals.push_back({event.end, since(), event.text, event.words});
          else if (event.kind == RecognitionEvent::Kind::partialResult)
            log.partials.push_back({event.end, since(), event.text});
          else if (event.kind == RecognitionEvent::Kind::failed)
            log.failed = true;
        },
        WhisperRecognizer::Settings{model->languageToken("en").value_or(-1), {}, nullptr, true});
  }
  const double cpuBefore = cpuSeconds();
  double memoryWarm = NAN, memoryLate = 0;  // after the run's first tenth; the most in its last tenth
  start = Clock::now();
  // Each buffer is queued when its last sample has been heard, as capture hands it over.
  for (std::size_t at = 0; at < longest; at += bufferFrames) {
    const std::size_t frames = std::min<std::size_t>(bufferFrames, longest - at);
    if (at / bufferFrames % 10 == 0) {  // each second
      if (std::isnan(memoryWarm) && at >= longest / 10) memoryWarm = residentMiB();
      if (at >= longest / 10 * 9) memoryLate = std::max(memoryLate, residentMiB());
    }
    if (!sounds)
      std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at + frames) / rate));
    for (int c = 0; c < 2; ++c) {
      PcmBuffer buffer = *PcmBuffer::make(format, static_cast<std::uint32_t>(frames));
      buffer.setFrameLength(static_cast<std::uint32_t>(frames));
      std::int16_t* data = buffer.channelData<std::int16_t>(0);
      for (std::size_t i = 0; i < frames; ++i)
        data[i] = static_cast<std::int16_t>(std::clamp(streams[c][at + i], -1.0f, 1.0f) * 32767.0f);
      recognizers[c]->enqueue(std::move(buffer));
    }
  }
  const double audioEnded = since();
  for (auto& recognizer : recognizers) recognizer->endInput();
  for (auto& recognizer : recognizers) recognizer->finish();
  const double finished = since() - audioEnded;
  const double cpu = (cpuSeconds() - cpuBefore) / (longest / rate);

  // Each event belongs to the recording whose speech (and the gap after it) holds its end.
  std::vector<double> firstPartials, finalDelays, firstHalf, secondHalf, wordsBehind;
  int pairs = 0, takenBack = 0, words = 0, untimed = 0;
  bool failed = false;
  for (int c = 0; c < 2; ++c) {
    ChannelLog& log = logs[c];
    failed = failed || log.failed;
    for (const Arrival& arrival : log.finals) words += static_cast<int>(wordsOf(arrival.text).size());
    for (std::size_t r = 0; r < speech[c].size(); ++r) {
      const Speech& s = speech[c][r];
      const double until = r + 1 < speech[c].size() ? speech[c][r + 1].start : 1e9;
      std::vector<const Arrival*> partials;
      for (const Arrival& arrival : log.partials)
        if (arrival.audioEnd > s.start && arrival.audioEnd <= until) partials.push_back(&arrival);
      if (!partials.empty()) firstPartials.push_back(partials.front()->wall - s.start);
      for (std::size_t p = 1; p < partials.size(); ++p) {
        ++pairs;
        takenBack += takesBack(partials[p - 1]->text, partials[p]->text);
      }
      double last = -1;
      std::vector<const Arrival*> finals;
      for (const Arrival& arrival : log.finals)
        if (arrival.audioEnd > s.start && arrival.audioEnd <= until) {
          last = std::max(last, arrival.wall);
          finals.push_back(&arrival);
        }
      if (last < 0) continue;
      // (Words of a recording cut into several results are left out: whose partial is whose is unclear.)
      if (finals.size() == 1) {
        if (const auto behind = shownBehind(partials, *finals.front()))
          wordsBehind.insert(wordsBehind.end(), behind->begin(), behind->end());
        else
          ++untimed;
      }
      finalDelays.push_back(last - s.end);
      (s.end < longest / rate / 2 ? firstHalf : secondHalf).push_back(last - s.end);
    }
  }
  std::size_t recordings = speech[0].size() + speech[1].size();
  if (sounds) {
    int words = 0;
    for (std::size_t r = 0; r < speech[0].size(); ++r) {
      const double from = r == 0 ? 0 : speech[0][r].start, until = r + 1 < speech[0].size() ? speech[0][r + 1].start : 1e9;
      std::string text;
      for (const Arrival& arrival : logs[0].finals)
        if (arrival.audioEnd > from && arrival.audioEnd <= until) text += (text.empty() ? " " : " | ") + arrival.text;
      words += static_cast<int>(wordsOf(text).size());
      std::printf("  %s:%s\n", argv[3 + r], text.c_str());
    }
    report("words written a minute of sounds that are no speech", words / (longest / rate / 60), "", "<=", 2);
    return logs[0].failed ? 1 : 0;
  }
  std::printf("mode %s: %.1f s of audio a channel, %zu recordings, %zu with a final result%s\n", mode.c_str(),
              longest / rate, recordings, finalDelays.size(), failed ? " (a recogniser FAILED)" : "");
  if (talking > 0) {
    report("first partial result after speech starts, median", percentile(firstPartials, 0.5), "s", "<=", 1.0);
    std::printf("%-58s %8.2f s\n", "  90th percentile", percentile(firstPartials, 0.9));
    report("final result after speech ends, median", percentile(finalDelays, 0.5), "s", "<=", 1.0 + 1.0);
    std::printf("%-58s %8.2f s\n", "  90th percentile", percentile(finalDelays, 0.9));
    report("final result after speech ends, median of the second half", percentile(secondHalf, 0.5), "s", "<=", 4.0);
    std::printf("%-58s %8.2f s\n", "  median of the first half", percentile(firstHalf, 0.5));
    report("partial results taking back a shown word, % of pairs", pairs ? 100.0 * takenBack / pairs : NAN, "%",
           "<=", 10);
    std::printf("%-58s %5d of %d\n", "  pairs", takenBack, pairs);
    report("words shown for good after they are spoken, median", percentile(wordsBehind, 0.5), "s", "<=", 2.0);
    std::printf("%-58s %8.2f s (%zu words; %d results without word times left out)\n", "  90th percentile",
                percentile(wordsBehind, 0.9), wordsBehind.size(), untimed);
  } else {
    report("words written a minute of quiet", words / (longest / rate / 60), "", "<=", 2);
  }
  report(talking == 2   ? "CPU, core-seconds a second, both sides talking"
         : talking == 1 ? "CPU, core-seconds a second, one side talking"
                        : "CPU, % of a core, quiet",
         talking > 0 ? cpu : 100 * cpu, talking > 0 ? "" : "%", "<=", talking == 2 ? 1.8 : talking == 1 ? 1.0 : 2);
  std::printf("%-58s %8.2f s\n", "finished after the audio ended", finished);
  // (A short run's first tenth comes before its heaps have settled.)
  if (longest / rate >= 600) {
    report("resident memory, last tenth of the run over its first", memoryLate - memoryWarm, "MiB", "<=", 10);
    std::printf("%-58s %8.0f MiB\n", "  after the first tenth", memoryWarm);
  }
  return failed ? 1 : 0;
}

// Two live channels on one Whisper model, as a call in mode both runs them: each recogniser is
// fed its own stream of recordings (1.5 s of quiet between them) in real time, 100 ms a buffer,
// and the bench prints how long after its speech ended each final result came (the delay a user
// waits for a SEGMENT line), how often partial results came, and how long the recognisers took
// to finish once the audio ended: a delay that does not grow over the run and a short finish
// mean both channels keep ahead of real time. Run it under `taskset -c 0,1` for two cores.
// usage: live_whisper_bench MODEL_FOLDER FILE... (the files are dealt to the two channels in turn)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_reader.hpp"
#include "speech/whisper/whisper_recognizer.hpp"

using namespace vozeraz;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double rate = 16000;
constexpr double gapSeconds = 1.5;
constexpr std::uint32_t bufferFrames = 1600;

struct Arrival {
  double audioEnd;  // seconds of the channel's audio
  double wall;      // seconds since the first buffer
};

struct ChannelLog {
  std::mutex mutex;
  std::vector<Arrival> finals, partials;
  bool failed = false;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: live_whisper_bench MODEL_FOLDER FILE...\n");
    return 2;
  }
  std::vector<float> streams[2];
  for (int i = 2; i < argc; ++i) {
    std::vector<float>& stream = streams[(i - 2) % 2];
    if (const auto failure = readRecording(argv[i], [&](std::span<const float> piece) {
          stream.insert(stream.end(), piece.begin(), piece.end());
        })) {
      std::fprintf(stderr, "%s\n", failure->c_str());
      return 1;
    }
    stream.insert(stream.end(), static_cast<std::size_t>(gapSeconds * rate), 0.0f);
  }
  const auto model = std::make_shared<const WhisperTranscriber>(argv[1]);
  const AudioFormat format{rate, 1, SampleType::int16, true};
  const Clock::time_point start = Clock::now();
  const auto since = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  ChannelLog logs[2];
  std::unique_ptr<WhisperRecognizer> recognizers[2];
  for (int c = 0; c < 2; ++c) {
    ChannelLog& log = logs[c];
    recognizers[c] = std::make_unique<WhisperRecognizer>(
        model, format,
        [&log, &since](RecognitionEvent event) {
          std::lock_guard lock(log.mutex);
          if (event.kind == RecognitionEvent::Kind::finalResult && !event.text.empty())
            log.finals.push_back({event.end, since()});
          else if (event.kind == RecognitionEvent::Kind::partialResult)
            log.partials.push_back({event.end, since()});
          else if (event.kind == RecognitionEvent::Kind::failed)
            log.failed = true;
        },
        WhisperRecognizer::Settings{model->languageToken("en").value_or(-1), {}, nullptr, true});
  }
  const std::size_t longest = std::max(streams[0].size(), streams[1].size());
  for (std::size_t at = 0; at < longest; at += bufferFrames) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(at) / rate));
    for (int c = 0; c < 2; ++c) {
      if (at >= streams[c].size()) continue;
      const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::size_t>(bufferFrames, streams[c].size() - at));
      PcmBuffer buffer = *PcmBuffer::make(format, frames);
      buffer.setFrameLength(frames);
      std::int16_t* data = buffer.channelData<std::int16_t>(0);
      for (std::uint32_t i = 0; i < frames; ++i)
        data[i] = static_cast<std::int16_t>(std::clamp(streams[c][at + i], -1.0f, 1.0f) * 32767.0f);
      recognizers[c]->enqueue(std::move(buffer));
    }
  }
  const double audioEnded = since();
  for (auto& recognizer : recognizers) recognizer->endInput();
  for (auto& recognizer : recognizers) recognizer->finish();
  const double finished = since() - audioEnded;

  std::vector<double> delays, firstHalf, secondHalf;
  double partialsPerMinute = 0;
  bool failed = false;
  for (ChannelLog& log : logs) {
    failed = failed || log.failed;
    for (const Arrival& arrival : log.finals) {
      const double delay = arrival.wall - arrival.audioEnd;
      delays.push_back(delay);
      (arrival.audioEnd < longest / rate / 2 ? firstHalf : secondHalf).push_back(delay);
    }
    partialsPerMinute += static_cast<double>(log.partials.size()) / (longest / rate / 60);
  }
  std::printf("audio %.1f s a channel, 2 channels, %zu final results%s\n", longest / rate, delays.size(),
              failed ? " (a recogniser FAILED)" : "");
  std::printf("final result after its speech: median %.2f s, 90th percentile %.2f s, max %.2f s\n",
              percentile(delays, 0.5), percentile(delays, 0.9), percentile(delays, 1.0));
  std::printf("median delay, first half %.2f s, second half %.2f s (a growing delay: behind real time)\n",
              percentile(firstHalf, 0.5), percentile(secondHalf, 0.5));
  std::printf("partial results: %.0f a minute of both channels\n", partialsPerMinute);
  std::printf("finished %.2f s after the audio ended\n", finished);
  return failed ? 1 : 0;
}

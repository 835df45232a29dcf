#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include "speakers/pitch_estimator.hpp"
#include "speakers/pitch_tracker.hpp"
#include "speakers/signature_tracker.hpp"
#include "dictation/channel.hpp"
#include "echo/echo_canceller.hpp"
#include "writing/english_writer.hpp"

namespace vozeraz {
namespace {

// Voiced windows at 16 kHz: a tone with harmonics and a little noise, so every lag is searched
// and the periodicity test passes, as for speech.
std::vector<std::vector<float>> windows() {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0, 0.02f);
  std::vector<std::vector<float>> all;
  for (int w = 0; w < 64; ++w) {
    std::vector<float> x(2048);
    const double hz = 90 + w * 3;
    for (int i = 0; i < 2048; ++i)
      x[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * hz * i / 16000) + 0.2 * std::sin(4 * M_PI * hz * i / 16000)) +
             noise(random);
    all.push_back(std::move(x));
  }
  return all;
}

template <std::optional<double> (*estimate)(std::span<const float>, double)>
void estimateWindows(benchmark::State& state) {
  const auto all = windows();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(estimate(all[i++ % all.size()], 16000.0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(estimateWindows<estimatePitchReference>)->Name("estimatePitch/reference");
BENCHMARK(estimateWindows<estimatePitch>)->Name("estimatePitch/fast");

// A recogniser that takes buffers and does nothing, so only feed() is measured.
class NullRecognizer : public Recognizer {
 public:
  void enqueue(PcmBuffer) override {}
  void endInput() override {}
  void finish() override {}
};
class NullSpeech : public SpeechService {
 public:
  std::vector<Locale> supportedLocales() override { return {}; }
  std::unique_ptr<AssetInstallation> installationRequest(const Locale&) override { return nullptr; }
  std::optional<AudioFormat> bestAudioFormat(const Locale&) override { return std::nullopt; }
  std::unique_ptr<Recognizer> startRecognizer(const Locale&, const AudioFormat&, RecognitionSink,
                                              const WritingOptions&, Voice) override {
    return std::make_unique<NullRecognizer>();
  }
  void useWords(std::vector<ListedWord>) override {}
  std::vector<std::string> unpronounceableWords() override { return {}; }
};

// The capture callback's part: feed() on the "them" channel with 10 ms of 48 kHz stereo float
// speech-like audio, each buffer handed to a channel whose thread is idle, as live capture finds
// it every 10 ms; the conversion and pitch step that follow on the channel's thread are not timed.
// bench/run.sh reports the time as a share of the buffer's 10 ms.
void feedTenMilliseconds(benchmark::State& state) {
  asio::io_context io;
  NullSpeech speech;
  Channel channel(ChannelRole::them, Locale("en-US"), AudioFormat{16000, 1, SampleType::int16, true}, speech, io.get_executor());
  const AudioFormat capture{48000, 2, SampleType::float32, true};
  std::vector<PcmBuffer> buffers;
  for (int b = 0; b < 100; ++b) {
    PcmBuffer buffer = *PcmBuffer::make(capture, 480);
    for (int f = 0; f < 480; ++f) {
      const float v = static_cast<float>(0.4 * std::sin(2 * M_PI * 140 * (b * 480 + f) / 48000.0));
      buffer.channelData<float>(0)[f * 2] = buffer.channelData<float>(1)[f * 2] = v;
    }
    buffer.setFrameLength(480);
    buffers.push_back(std::move(buffer));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    channel.feed(buffers[i++ % buffers.size()]);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    channel.waitUntilFed();
  }
}
BENCHMARK(feedTenMilliseconds)->Name("Channel::feed/10ms_48k_stereo")->UseManualTime();

// The echo canceller on the microphone's channel thread, per 10 ms at 16 kHz, with an echo path
// known and the far end talking: the cost of a call on speakers. bench/run.sh reports it as a
// share of the 10 ms.
void cancelTenMilliseconds(benchmark::State& state) {
  constexpr double rate = 16000;
  std::minstd_rand random(3);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<std::int16_t> far(static_cast<std::size_t>(rate * 12)), near(far.size());
  for (std::size_t i = 0; i < far.size(); ++i) {
    const double syllables = std::max(0.0, std::sin(2 * M_PI * 3.3 * static_cast<double>(i) / rate));
    far[i] = static_cast<std::int16_t>(std::clamp(syllables * noise(random), -32000.0, 32000.0));
    near[i] = i >= 2400 ? static_cast<std::int16_t>(far[i - 2400] / 2) : 0;  // 150 ms later, 6 dB down
  }
  auto history = std::make_shared<FarEndHistory>(static_cast<std::size_t>(rate * 5));
  EchoCanceller canceller(rate, history);
  const auto nothing = [](std::span<const std::int16_t>) {};
  std::size_t at = 0;
  const auto step = [&] {
    history->append(std::span(far).subspan(at, 160));
    canceller.process(std::span(near).subspan(at, 160), nothing);
    at = (at + 160) % far.size();
  };
  for (int i = 0; i < 500; ++i) step();  // five seconds: the echo path is found
  for (auto _ : state) step();
  if (!canceller.delay()) state.SkipWithError("the echo path was not found");
}
BENCHMARK(cancelTenMilliseconds)->Name("EchoCanceller::process/10ms_16k");

// The remote side's voice measurements on its channel thread, per 10 ms at 16 kHz of speech-like
// audio: the pitch tracker and the voice signature's cepstra, each apart. bench/run.sh reports
// them as a share of a core.
template <class Tracker>
void trackTenMilliseconds(benchmark::State& state) {
  const AudioFormat format{16000, 1, SampleType::int16, true};
  std::vector<PcmBuffer> buffers;
  for (int b = 0; b < 100; ++b) {
    PcmBuffer buffer = *PcmBuffer::make(format, 160);
    for (int f = 0; f < 160; ++f) {
      const double t = (b * 160 + f) / 16000.0;
      buffer.channelData<std::int16_t>(0)[f] =
          static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 140 * t) + 4000 * std::sin(2 * M_PI * 700 * t));
    }
    buffer.setFrameLength(160);
    buffers.push_back(std::move(buffer));
  }
  Tracker tracker;
  std::size_t i = 0;
  for (auto _ : state) {
    tracker.add(buffers[i % buffers.size()]);
    if (++i % 1000 == 0) tracker.take();  // a segment every 10 s
  }
}
BENCHMARK(trackTenMilliseconds<PitchTracker>)->Name("PitchTracker::add/10ms_16k");
BENCHMARK(trackTenMilliseconds<SignatureTracker>)->Name("SignatureTracker::add/10ms_16k");

// Written text: one utterance of a recogniser's words through the English rules (names from the
// word list, a number, a question), as the decoder thread writes every result.
void writeUtterance(benchmark::State& state) {
  EnglishWriter writer(Locale("en-US"), loadNameBook(Locale("en-US")), true);
  const std::string words = "can you tell mary that we sold two hundred fifty tickets in new york on friday";
  for (auto _ : state) benchmark::DoNotOptimize(writer.write(words));
}
BENCHMARK(writeUtterance)->Name("EnglishWriter::write/utterance");

}  // namespace
}  // namespace vozeraz

BENCHMARK_MAIN();

// Decoding speed and memory: a recording through Channel::feed → decoder thread → results on the
// main executor, against the bare PocketSphinx decoder given the same 16 kHz samples in one call.
//
// usage: decode_bench ours|bare|two-channels|two-bare|words|words-all WAV16K, or decode_bench load
//   ours          seconds of our whole path, and its real-time factor
//   bare          seconds of the bare decoder (default settings), and its real-time factor
//   two-channels  two channels fed at once (mode "both"), each as capture feeds it: a buffer at a
//                 time, made as it goes, at four times real time; prints the peak resident memory
//   two-bare      two bare decoders; prints the peak resident memory
//   load          seconds the bare decoder (default settings, the stock model) takes to load
//   words         the words heard on our whole path, one "heard WORD CONFIDENCE" line each on standard
//                 error (bench/confidence.py checks the confidence against what was said), and
//                 an "utterance N words, mean M, highest H: TEXT" line after each utterance's words
//   words-all     the same, keeping the words of utterances judged to be no speech (soundsLikeNoSpeech)
#include <pocketsphinx.h>
#include <sndfile.h>
#include <sphinxbase/err.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "speech/sphinx/sphinx_speech_service.hpp"
#include "dictation/result_task.hpp"

using namespace vozeraz;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::vector<std::int16_t> load(const char* path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file || info.channels != 1) throw std::runtime_error("need a mono WAV file");
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_readf_short(file, samples.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  return samples;
}

// The recording as the system stream delivers it: 48 kHz stereo float, 4096 frames a buffer, each
// handed to `deliver` as it is made.
template <typename Deliver>
void asCaptured(const std::vector<std::int16_t>& samples, Deliver deliver) {
  const AudioFormat in{16000, 1, SampleType::int16, true}, out{48000, 2, SampleType::float32, true};
  auto converter = AudioConverter::make(in, out);
  for (std::size_t pos = 0; pos < samples.size(); pos += 1365) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(1365, samples.size() - pos));
    PcmBuffer buffer = *PcmBuffer::make(in, n);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(pos), n, buffer.channelData<std::int16_t>(0));
    buffer.setFrameLength(n);
    PcmBuffer converted = *PcmBuffer::make(out, 4096 + 1024);
    converter->convert(buffer, converted);
    if (converted.frameLength() > 0) deliver(std::move(converted));
  }
}

// All of the recording's buffers at once, made before any is fed: for timing the path alone.
std::vector<PcmBuffer> captureBuffers(const std::vector<std::int16_t>& samples) {
  std::vector<PcmBuffer> buffers;
  asCaptured(samples, [&buffers](PcmBuffer buffer) { buffers.push_back(std::move(buffer)); });
  return buffers;
}

// Feeds `channel` the recording as capture does, at `speed` times real time: what waits in
// memory is what a live session holds, not the whole recording.
void feedAsCaptured(Channel& channel, const std::vector<std::int16_t>& samples, double speed) {
  const auto start = SteadyClock::now();
  double fed = 0;
  asCaptured(samples, [&](PcmBuffer buffer) {
    fed += buffer.frameLength() / 48000.0;
    channel.feed(buffer);
    std::this_thread::sleep_until(start + std::chrono::duration_cast<SteadyClock::duration>(
                                              std::chrono::duration<double>(fed / speed)));
  });
}

long peakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Feeds a channel every buffer at once, as fast as it takes them.
auto fedAll(const std::vector<PcmBuffer>& buffers) {
  return [&buffers](Channel& channel) {
    for (const PcmBuffer& buffer : buffers) channel.feed(buffer);
  };
}

// Runs `channels` channels, each fed by `feed` on a capture thread of its own, to the end of their
// results; the seconds that took.
template <typename Feed>
double runOurs(Feed feed, int channels, std::vector<Utterance>* heard = nullptr, RecognizerHabits habits = {}) {
  asio::io_context io;
  SphinxSpeechService speech{ModelCatalog({"/usr/share/pocketsphinx/model"})};
  speech.setRecognizerHabits(habits);
  const AudioFormat format = *speech.bestAudioFormat(Locale("en-US"));
  std::vector<std::unique_ptr<Channel>> all;
  for (int c = 0; c < channels; ++c)
    all.push_back(std::make_unique<Channel>(c == 0 ? ChannelRole::them : ChannelRole::you, Locale("en-US"), format, speech, io.get_executor()));
  std::FILE* devNull = std::freopen("/dev/null", "w", stdout);  // PARTIAL lines are not the point here
  (void)devNull;
  UtteranceNumbers numbers;
  for (auto& channel : all) asio::co_spawn(io, resultTask(*channel, numbers), asio::detached);
  const auto start = SteadyClock::now();
  std::vector<std::thread> capture;
  for (auto& channel : all) capture.emplace_back([&feed, &channel] { feed(*channel); });
  for (auto& t : capture) t.join();
  for (auto& channel : all) channel->finish();
  io.run();
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  if (heard) *heard = all.front()->transcript.utterances();
  return seconds;
}

// The bare decoder with its default settings and the stock model.
ps_decoder_t* bareDecoder() {
  err_set_logfp(nullptr);
  const char* argv[] = {"-hmm", "/usr/share/pocketsphinx/model/en-us/en-us", "-lm",
                        "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin", "-dict",
                        "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"};
  cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), 6, const_cast<char**>(argv), FALSE);
  return ps_init(config);
}

double runBare(const std::vector<std::int16_t>& samples, int decoders) {
  std::vector<ps_decoder_t*> all;
  for (int d = 0; d < decoders; ++d) all.push_back(bareDecoder());
  const auto start = SteadyClock::now();
  for (ps_decoder_t* ps : all) {
    ps_start_utt(ps);
    ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(ps);
    std::fprintf(stderr, "bare: %s\n", ps_get_hyp(ps, nullptr) ? ps_get_hyp(ps, nullptr) : "");
  }
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "load") {
    const auto start = SteadyClock::now();
    bareDecoder();
    std::printf("load %.3f\n", std::chrono::duration<double>(SteadyClock::now() - start).count());
    return 0;
  }
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  int rate = 0;
  const auto samples = load(argv[2], rate);
  const double audioSeconds = static_cast<double>(samples.size()) / rate;
  if (mode == "ours") {
    const auto buffers = captureBuffers(samples);
    const double seconds = runOurs(fedAll(buffers), 1);
    std::fprintf(stderr, "ours %.3f s for %.1f s of audio, real-time factor %.4f\n", seconds, audioSeconds,
                 seconds / audioSeconds);
  } else if (mode == "bare") {
    const double seconds = runBare(samples, 1);
    std::fprintf(stderr, "bare %.3f s for %.1f s of audio, real-time factor %.4f\n", seconds, audioSeconds,
                 seconds / audioSeconds);
  } else if (mode == "two-channels") {
    runOurs([&samples](Channel& channel) { feedAsCaptured(channel, samples, 4); }, 2);
    std::fprintf(stderr, "peak %ld KiB\n", peakMemoryKiB());
  } else if (mode == "words" || mode == "words-all") {
    std::vector<Utterance> heard;
    const auto buffers = captureBuffers(samples);
    runOurs(fedAll(buffers), 1, &heard, {.dropsNonSpeech = mode == "words"});
    for (const Utterance& utterance : heard) {
      double sum = 0, highest = 0;
      for (const TimedWord& word : utterance.words) {
        std::fprintf(stderr, "heard %s %.3f\n", word.word.c_str(), word.confidence);
        sum += word.confidence;
        highest = std::max(highest, word.confidence);
      }
      if (!utterance.words.empty())
        std::fprintf(stderr, "utterance %zu words, mean %.3f, highest %.3f: %s\n", utterance.words.size(),
                     sum / static_cast<double>(utterance.words.size()), highest, utterance.text.c_str());
    }
  } else if (mode == "two-bare") {
    runBare(samples, 2);
    std::fprintf(stderr, "peak %ld KiB\n", peakMemoryKiB());
  }
  return 0;
}

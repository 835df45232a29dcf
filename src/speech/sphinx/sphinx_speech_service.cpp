#include "speech/sphinx/sphinx_speech_service.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <type_traits>

#include "platform/platform_error.hpp"
#include "platform/text/ascii.hpp"
#include "speech/sphinx/model_files.hpp"
#include "speech/sphinx/model_load_guard.hpp"
#include "speech/utterance_limit.hpp"

namespace vozeraz {
namespace {

struct DecoderDelete {
  void operator()(ps_decoder_t* d) const noexcept { ps_free(d); }
};
using DecoderHandle = std::unique_ptr<ps_decoder_t, DecoderDelete>;

struct ConfigDelete {
  void operator()(cmd_ln_t* c) const noexcept { cmd_ln_free_r(c); }
};
using ConfigHandle = std::unique_ptr<cmd_ln_t, ConfigDelete>;

AudioFormat recognizerFormat(double sampleRateHz) { return AudioFormat{sampleRateHz, 1, SampleType::int16, true}; }

// The decoder settings for live audio, measured on flite speech led by a second of digital
// silence or of low noise (see the README, "Speech models"):
// - no spectral noise removal, dither (our own, see SphinxRecognizer) and a speech threshold of 3.0
//   (2.0 by default): the monitor of an idle sink delivers exact zeros, on which the noise
//   estimate collapses; a sentence starting right after them lost its first words and came out
//   garbled ("which shop you dog"), depending on where it fell in the decoder's frames. With
//   these settings 31 of 31 cases pass (zero leads of 1 to 10 s at 16 offsets, low white and
//   brown noise leads, speech at −16 dB), against 22 of 31 with noise removal on;
// - 0.6 s of silence ends an utterance (0.5 s by default): a pause between two sentences no
//   longer cuts the utterance, which in low noise cost the words after it;
// - 0.3 s of audio kept before detected speech (0.2 s by default), for quiet first syllables.
DecoderHandle makeDecoder(const SpeechModel& model, double sampleRateHz) {
  const std::string rate = std::to_string(static_cast<int>(sampleRateHz));
  const std::string hmm = model.acousticModel.string(), lm = model.languageModel.string(),
                    dict = model.dictionary.string();
  const char* argv[] = {"-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(), "-samprate", rate.c_str(),
                        "-dither", "no", "-remove_noise", "no", "-vad_threshold", "3.0",
                        "-vad_prespeech", "30", "-vad_postspeech", "60"};
  ConfigHandle config(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(std::size(argv)), const_cast<char**>(argv),
                                     FALSE));
  if (!config) throw PlatformError("the speech model in " + model.folder.string() + " has an unusable configuration");
  if (const auto incomplete = incompleteModelFile(model.acousticModel))
    throw PlatformError("the speech model in " + model.folder.string() + " is damaged: " +
                        incomplete->filename().string() + " is incomplete");
  DecoderHandle decoder;
  {
    // The line the session writes for a model that cannot be loaded, for the damaged files on
    // which the library ends the process or crashes instead of failing.
    const ModelLoadGuard guard("ERROR could not start transcription: the speech model in " + model.folder.string() +
                               " is damaged");
    decoder.reset(ps_init(config.get()));
  }
  if (!decoder) throw PlatformError("the speech model in " + model.folder.string() + " could not be loaded");
  return decoder;
}

class MissingModel : public AssetInstallation {
 public:
  MissingModel(std::string description) : description_(std::move(description)) {}
  void downloadAndInstall() override { throw PlatformError(description_); }

 private:
  std::string description_;
};

// One decoder and the thread that feeds it from an unbounded queue.
class SphinxRecognizer : public Recognizer {
 public:
  // `writer` turns the decoder's words into written text; without one they pass unchanged.
  SphinxRecognizer(DecoderHandle decoder, AudioFormat format, RecognitionSink sink, std::unique_ptr<TextWriter> writer)
      : decoder_(std::move(decoder)),
        format_(format),
        sink_(std::move(sink)),
        writer_(std::move(writer)),
        behindFrames_(static_cast<std::size_t>(format.sampleRateHz * behindSeconds)),
        limit_(format.sampleRateHz) {
    if (ps_start_utt(decoder_.get()) < 0) throw PlatformError("the decoder could not start an utterance");
    thread_ = std::thread([this] { run(); });
  }

  ~SphinxRecognizer() override { finish(); }

  void enqueue(PcmBuffer buffer) override {
    {
      std::lock_guard lock(mutex_);
      if (inputEnded_) return;
      queuedFrames_ += buffer.frameLength();
      queue_.push_back(std::move(buffer));
    }
    wake_.notify_one();
  }

  void finish() override {
    {
      std::lock_guard lock(mutex_);
      inputEnded_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Decoder thread: analyses buffers in order until the input has ended and the queue is empty.
  void run() {
    bool failed = false;
    while (true) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !queue_.empty() || inputEnded_; });
      if (queue_.empty()) break;
      PcmBuffer buffer = std::move(queue_.front());
      queue_.pop_front();
      queuedFrames_ -= buffer.frameLength();
      const bool behind = queuedFrames_ > behindFrames_;
      lock.unlock();
      if (!failed && !process(buffer, behind)) {
        failed = true;
        sink_({RecognitionEvent::Kind::failed, "the speech decoder failed on its audio"});
      }
    }
    if (failed) return;
    ps_end_utt(decoder_.get());
    deliverFinal();
    sink_({RecognitionEvent::Kind::ended, {}});
  }

  // Analyses one buffer. `behind`: more audio waits than the decoder keeps up with, so the
  // partial result, which only serves PARTIAL lines, is skipped until it catches up.
  bool process(PcmBuffer& buffer, bool behind) {
    if (!(buffer.format() == format_)) return true;  // not ours to analyse: nothing to say about it
    ps_decoder_t* ps = decoder_.get();
    const std::span<std::int16_t> samples(buffer.channelData<std::int16_t>(0), buffer.frameLength());
    dither(samples);
    if (ps_process_raw(ps, samples.data(), samples.size(), FALSE, FALSE) < 0) return false;
    const bool inSpeech = ps_get_in_speech(ps) != 0;
    if (inSpeech) heardSpeech_ = true;
    if (!heardSpeech_) return true;
    // The utterance ends where the speech detector saw the speech end, or where a long one is
    // cut (see UtteranceLimit).
    if (inSpeech && !limit_.closeAfter(samples)) {
      const char* hypothesis = behind ? nullptr : ps_get_hyp(ps, nullptr);
      if (hypothesis && *hypothesis && lastVolatile_ != hypothesis) {
        lastVolatile_ = hypothesis;
        sink_({RecognitionEvent::Kind::volatileResult, written(lastVolatile_)});
      }
      return true;
    }
    if (ps_end_utt(ps) < 0) return false;
    deliverFinal();
    return ps_start_utt(ps) >= 0;
  }

  // Adds the dither the decoder's own option adds (one step up on a quarter of the samples, so
  // that stretches of exact zeros do not defeat its speech detector), from this channel's own
  // seeded generator: the library's draws from one process-wide generator without a lock, which
  // two decoders race on, and runs would not repeat.
  void dither(std::span<std::int16_t> samples) {
    for (std::int16_t& sample : samples)
      if (random_() % 4 == 0 && sample < INT16_MAX) ++sample;
  }

  std::string written(std::string_view words) { return writer_ ? writer_->write(words) : std::string(words); }

  void deliverFinal() {
    const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
    if (hypothesis && *hypothesis) sink_({RecognitionEvent::Kind::finalResult, written(hypothesis)});
    heardSpeech_ = false;
    lastVolatile_.clear();
    limit_.restart();
  }

  DecoderHandle decoder_;
  const AudioFormat format_;
  const RecognitionSink sink_;
  const std::unique_ptr<TextWriter> writer_;  // decoder thread
  // Seconds of queued audio beyond which the decoder counts as behind real time.
  static constexpr double behindSeconds = 0.5;
  const std::size_t behindFrames_;
  // Decoder thread only.
  bool heardSpeech_ = false;
  std::string lastVolatile_;
  UtteranceLimit limit_;
  std::minstd_rand random_{1};
  // Shared with the callers of enqueue() and finish().
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PcmBuffer> queue_;
  std::size_t queuedFrames_ = 0;
  bool inputEnded_ = false;
  std::thread thread_;
};

}  // namespace

SphinxSpeechService::SphinxSpeechService(ModelCatalog catalog) : catalog_(std::move(catalog)) {
  err_set_logfp(nullptr);  // decoder logs would otherwise mix into the protocol streams
}

std::vector<Locale> SphinxSpeechService::supportedLocales() {
  std::vector<Locale> locales;
  for (const SpeechModel& model : catalog_.models()) locales.push_back(model.locale);
  return locales;
}

std::unique_ptr<AssetInstallation> SphinxSpeechService::installationRequest(const Locale& locale) {
  if (catalog_.find(locale)) return nullptr;
  std::string searched;
  for (const auto& root : catalog_.roots()) searched += (searched.empty() ? "" : ", ") + root.string();
  const std::string folderName = asciiLowercase(locale.bcp47().substr(0, locale.bcp47().find("-u-")));
  if (searched.empty()) return std::make_unique<MissingModel>("no speech model for " + locale.bcp47() +
                                                              ": no model folder is searched");
  return std::make_unique<MissingModel>("no speech model for " + locale.bcp47() + " in " + searched +
                                        "; install a PocketSphinx model folder named " + folderName +
                                        " in one of them");
}

void SphinxSpeechService::reserve(const Locale&) {}

std::optional<AudioFormat> SphinxSpeechService::bestAudioFormat(const Locale& locale) {
  const auto model = catalog_.find(locale);
  if (!model) return std::nullopt;
  const auto rate = ModelCatalog::sampleRateHz(*model);
  if (!rate) return std::nullopt;
  return recognizerFormat(*rate);
}

std::unique_ptr<Recognizer> SphinxSpeechService::startRecognizer(const Locale& locale, const AudioFormat& format,
                                                                 RecognitionSink sink, const WritingOptions& writing) {
  const auto model = catalog_.find(locale);
  if (!model) throw PlatformError("no speech model for " + locale.bcp47());
  if (!(format == recognizerFormat(format.sampleRateHz)) || ModelCatalog::sampleRateHz(*model) != format.sampleRateHz)
    throw PlatformError("the speech model does not take audio as " + format.description());
  DecoderHandle decoder = makeDecoder(*model, format.sampleRateHz);
  std::unique_ptr<TextWriter> writer;
  if (writing.written) {
    auto& names = nameBooks_[model->locale.bcp47()];
    if (!names) names = loadNameBook(model->locale);
    writer = makeTextWriter(model->locale, names, writing.spokenPunctuation);
  }
  return std::make_unique<SphinxRecognizer>(std::move(decoder), format, std::move(sink), std::move(writer));
}

}  // namespace vozeraz

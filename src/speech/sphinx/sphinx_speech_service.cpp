#include "speech/sphinx/sphinx_speech_service.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/lower_case.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/cmu_letter_to_sound.hpp"
#include "speech/sphinx/espeak_phones.hpp"
#include "speech/sphinx/model_files.hpp"
#include "speech/sphinx/model_load_guard.hpp"
#include "speech/sphinx/voice_adaptation.hpp"
#include "speech/utterance_cut.hpp"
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
//
// `withLanguageModel` false leaves the language model out, for the caller to add words to first.
DecoderHandle makeDecoder(const SpeechModel& model, double sampleRateHz, bool withLanguageModel) {
  const std::string rate = std::to_string(static_cast<int>(sampleRateHz));
  const std::string hmm = model.acousticModel.string(), lm = model.languageModel.string(),
                    dict = model.dictionary.string();
  std::vector<const char*> argv = {"-hmm", hmm.c_str(), "-dict", dict.c_str(), "-samprate", rate.c_str(),
                                   "-dither", "no", "-remove_noise", "no", "-vad_threshold", "3.0",
                                   "-vad_prespeech", "30", "-vad_postspeech", "60"};
  if (withLanguageModel) argv.insert(argv.end(), {"-lm", lm.c_str()});
  ConfigHandle config(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), const_cast<char**>(argv.data()),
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

}  // namespace

// What a model's recognisers make of the listed words. Made by the first recogniser after
// useWords() (main thread), then immutable and shared by every recogniser.
struct Vocabulary {
  struct Pronunciation {
    std::string word;    // a dictionary word: as listed, or the stand-in for one the dictionary has
                         // ("listed:kafka"); "(2)" onwards for its further pronunciations
    std::string phones;  // separated by spaces
    std::string listedAt;  // "<file> line <n>" for phones the list gave; empty for espeak-ng's
  };
  std::vector<Pronunciation> pronunciations;         // added to each decoder's dictionary
  std::vector<std::string> languageModelWords;       // the listed words' class in each language model
  std::unordered_map<std::string, std::string> spellings;  // a dictionary word → as listed ("slack",
                                                           // "listed:slack" → "Slack")
  std::vector<std::string> unpronounceable;          // listed words left out
  std::filesystem::path modelFolder;                 // the model it was made for
};

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// The dictionary word that stands for a listed word the dictionary already has ("kafka"): the
// dictionary's own word keeps its place in the language model, where a rare word is too unlikely
// to be found; this one joins the listed words' class beside it.
std::string listedToken(const std::string& key) { return "listed:" + key; }

// Sorts the listed words against the dictionary of `ps`, a decoder of `model` without added words.
std::shared_ptr<const Vocabulary> makeVocabulary(ps_decoder_t* ps, const SpeechModel& model,
                                                 const std::vector<ListedWord>& listed) {
  auto vocabulary = std::make_shared<Vocabulary>();
  vocabulary->modelFolder = model.folder;
  std::optional<EspeakPhones> espeak;  // started for the first word that needs it
  bool espeakFailed = false;
  const auto espeakPhones = [&](const std::string& word) -> std::vector<std::vector<std::string>> {
    if (espeakFailed) return {};
    try {
      if (!espeak) espeak.emplace(EspeakPhones::voiceFor(model.locale));
      return espeak->pronunciations(word);
    } catch (const PlatformError&) {
      espeakFailed = true;
      return {};
    }
  };
  // The dictionary's pronunciations of a word: "to", "to(2)", "to(3)"...
  const auto dictionaryPhones = [ps](const std::string& word) {
    std::vector<std::string> found;
    for (int alternative = 1;; ++alternative) {
      const std::string entry = alternative == 1 ? word : word + "(" + std::to_string(alternative) + ")";
      char* phones = ps_lookup_word(ps, entry.c_str());
      if (!phones) break;
      found.emplace_back(phones);
      ckd_free(phones);
    }
    return found;
  };
  const bool english = model.locale.languageCode() == "en";
  std::unordered_set<std::string> seen;
  for (const ListedWord& listedWord : listed) {
    const std::string key = lowercase(listedWord.spelling);
    if (!seen.insert(key).second) continue;
    const std::string listedAt = listedWord.file + " line " + std::to_string(listedWord.line);
    const std::vector<std::string> known = dictionaryPhones(key);
    std::string word = listedWord.spelling;
    if (!known.empty()) {
      // The dictionary's word, where the language model has it, now reads as listed too.
      word = listedToken(key);
      if (key != listedWord.spelling) vocabulary->spellings[key] = listedWord.spelling;
      vocabulary->spellings[word] = listedWord.spelling;
    }
    // Its pronunciations: the dictionary's, then the list's, else espeak-ng's (and CMU's rules'
    // for a word new to an English model) where they differ from those before them (a name the
    // dictionary has one reading of: "ayesha" AY S AA).
    std::vector<Vocabulary::Pronunciation> pronunciations;
    for (const std::string& phones : known) pronunciations.push_back({word, phones, {}});
    if (!listedWord.phones.empty()) {
      if (std::find(known.begin(), known.end(), joined(listedWord.phones)) == known.end())
        pronunciations.push_back({word, joined(listedWord.phones), listedAt});
    } else {
      const auto add = [&](const std::vector<std::string>& phones) {
        const std::string text = joined(phones);
        const auto same = [&](const Vocabulary::Pronunciation& p) { return p.phones == text; };
        if (!text.empty() && std::none_of(pronunciations.begin(), pronunciations.end(), same))
          pronunciations.push_back({word, text, {}});
      };
      for (const auto& phones : espeakPhones(listedWord.spelling)) add(phones);
      // A word new to an English model also gets the reading of the rules its dictionary was
      // made with: "Grafana" G R EY F AE N AH beside espeak-ng's G R AH F AA N AH.
      if (known.empty() && english) add(cmuLetterToSound(listedWord.spelling));
    }
    if (pronunciations.empty()) {
      vocabulary->unpronounceable.push_back(listedWord.spelling);
      continue;
    }
    for (std::size_t i = 1; i < pronunciations.size(); ++i) pronunciations[i].word += "(" + std::to_string(i + 1) + ")";
    vocabulary->pronunciations.insert(vocabulary->pronunciations.end(), pronunciations.begin(), pronunciations.end());
    vocabulary->languageModelWords.push_back(word);
  }
  return vocabulary;
}

struct LanguageModelDelete {
  void operator()(ngram_model_t* lm) const noexcept { ngram_model_free(lm); }
};

// Adds the listed words to the dictionary of `ps`, a decoder made without its language model,
// then the language model with the listed words it lacks. Throws WordListError for a listed
// pronunciation with a phone the model lacks.
void addWords(ps_decoder_t* ps, const SpeechModel& model, const Vocabulary& vocabulary, const char* classWord) {
  for (const Vocabulary::Pronunciation& pronunciation : vocabulary.pronunciations) {
    if (ps_add_word(ps, pronunciation.word.c_str(), pronunciation.phones.c_str(), FALSE) >= 0) continue;
    if (!pronunciation.listedAt.empty())
      throw WordListError(pronunciation.listedAt + ": the pronunciation \"" + pronunciation.phones +
                          "\" has a phone the speech model lacks");
  }
  std::unique_ptr<ngram_model_t, LanguageModelDelete> lm;
  {
    const ModelLoadGuard guard("ERROR could not start transcription: the speech model in " + model.folder.string() +
                               " is damaged");
    lm.reset(ngram_model_read(ps_get_config(ps), model.languageModel.c_str(), NGRAM_AUTO, ps_get_logmath(ps)));
  }
  if (!lm) throw PlatformError("the language model in " + model.folder.string() + " could not be loaded");
  // The listed words the language model lacks join it as one class that stands where a word of
  // its own (listedWordClass) stands: adding words to a binary language model one by one makes
  // this version of the library read out of bounds when they precede others.
  std::vector<std::string> missing;
  for (const std::string& word : vocabulary.languageModelWords)
    if (ngram_wid(lm.get(), word.c_str()) == ngram_unknown_wid(lm.get())) missing.push_back(word);
  if (!missing.empty()) {
    std::vector<char*> words;
    for (std::string& word : missing) words.push_back(word.data());
    const std::vector<float> weights(missing.size(), 1.0f);
    if (ngram_wid(lm.get(), classWord) == ngram_unknown_wid(lm.get()) ||
        ngram_model_add_class(lm.get(), classWord, 1.0f, words.data(), weights.data(),
                              static_cast<int32>(words.size())) < 0)
      throw PlatformError("the language model in " + model.folder.string() + " cannot take new words");
  }
  if (ps_set_lm(ps, "listed", lm.get()) < 0 || ps_set_search(ps, "listed") < 0)
    throw PlatformError("the decoder could not use the language model with the listed words");
}

// One decoder and the thread that feeds it from an unbounded queue.
class SphinxRecognizer : public Recognizer {
 public:
  // `writer` turns the decoder's words into written text; without one they pass unchanged.
  // `vocabulary`: the listed words' spellings; may be null. `cutsLongUtterances`: see
  // UtteranceLimit; off only for measurements.
  SphinxRecognizer(DecoderHandle decoder, AudioFormat format, RecognitionSink sink, std::unique_ptr<TextWriter> writer,
                   std::shared_ptr<const Vocabulary> vocabulary, bool cutsLongUtterances)
      : decoder_(std::move(decoder)),
        format_(format),
        sink_(std::move(sink)),
        writer_(std::move(writer)),
        vocabulary_(std::move(vocabulary)),
        cutsLongUtterances_(cutsLongUtterances),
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
    remember(samples);
    const bool inSpeech = ps_get_in_speech(ps) != 0;
    if (inSpeech) heardSpeech_ = true;
    if (!heardSpeech_) return true;
    // The utterance ends where the speech detector saw the speech end, or where a long one is
    // cut (see UtteranceLimit).
    const bool cut = inSpeech && cutsLongUtterances_ && limit_.closeAfter(samples);
    if (inSpeech && !cut) {
      const char* hypothesis = behind ? nullptr : ps_get_hyp(ps, nullptr);
      if (hypothesis && *hypothesis && lastVolatile_ != hypothesis) {
        lastVolatile_ = hypothesis;
        sink_({RecognitionEvent::Kind::volatileResult, written(lastVolatile_)});
      }
      return true;
    }
    if (!inSpeech) {
      if (ps_end_utt(ps) < 0) return false;
      deliverFinal();
      return ps_start_utt(ps) >= 0;
    }
    return closeLongUtterance();
  }

  // Closes a long utterance that is still speaking: its words up to where the cut goes back to
  // (see UtteranceCut) are final, and the audio from there on is decoded again as the start of
  // the next utterance.
  bool closeLongUtterance() {
    ps_decoder_t* ps = decoder_.get();
    if (ps_end_utt(ps) < 0) return false;
    const int frames = ps_get_n_frames(ps);
    std::vector<DecodedSegment> segments;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
      int start = 0, end = 0;
      ps_seg_frames(seg, &start, &end);
      segments.push_back({ps_seg_word(seg), start, end});
    }
    // Segment frames count from the decoder's first utterance; this one ends after its last.
    if (!segments.empty()) {
      const int offset = segments.back().end + 1 - frames;
      for (DecodedSegment& s : segments) {
        s.start -= offset;
        s.end -= offset;
      }
    }
    const UtteranceCut cut = cutUtterance(segments, frames);
    std::string text;
    for (std::size_t i = 0; i < cut.keep; ++i)
      if (segments[i].isWord())  // as a dictionary word: "to(3)" is the third pronunciation of "to"
        text += (text.empty() ? "" : " ") + segments[i].word.substr(0, segments[i].word.find('('));
    if (!text.empty()) sink_({RecognitionEvent::Kind::finalResult, written(text)});
    lastVolatile_.clear();
    limit_.restart();
    if (ps_start_utt(ps) < 0) return false;
    const std::size_t frameSamples = static_cast<std::size_t>(format_.sampleRateHz / 100);
    const std::size_t redo =
        std::min(recent_.size(), static_cast<std::size_t>(frames - cut.redoFrom) * frameSamples + frameSamples);
    std::vector<std::int16_t> tail(recent_.end() - static_cast<std::ptrdiff_t>(redo), recent_.end());
    recent_ = std::move(tail);
    if (recent_.empty()) {
      heardSpeech_ = false;
      return true;
    }
    if (ps_process_raw(ps, recent_.data(), recent_.size(), FALSE, FALSE) < 0) return false;
    heardSpeech_ = ps_get_in_speech(ps) != 0;
    limit_.closeAfter(recent_);
    return true;
  }


  // Adds the dither the decoder's own option adds (one step up on a quarter of the samples, so
  // that stretches of exact zeros do not defeat its speech detector), from this channel's own
  // seeded generator: the library's draws from one process-wide generator without a lock, which
  // two decoders race on, and runs would not repeat.
  void dither(std::span<std::int16_t> samples) {
    for (std::int16_t& sample : samples)
      if (random_() % 4 == 0 && sample < INT16_MAX) ++sample;
  }

  // Keeps the last seconds of the utterance's audio, for cutUtterance().
  void remember(std::span<const std::int16_t> samples) {
    const std::size_t keep = static_cast<std::size_t>(format_.sampleRateHz * (UtteranceCut::maxRedoFrames / 100 + 1));
    if (recent_.size() + samples.size() > 2 * keep)
      recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(std::min(recent_.size(), keep)));
    recent_.insert(recent_.end(), samples.begin(), samples.end());
  }

  // The decoder's words as the user reads them: listed words as listed, then written text.
  std::string written(std::string_view words) {
    std::string spelled;
    if (vocabulary_ && !vocabulary_->spellings.empty()) {
      while (!words.empty()) {
        const std::size_t space = words.find(' ');
        const std::string word(words.substr(0, space));
        const auto found = vocabulary_->spellings.find(word);
        spelled += (spelled.empty() ? "" : " ") + (found == vocabulary_->spellings.end() ? word : found->second);
        words = space == std::string_view::npos ? std::string_view{} : words.substr(space + 1);
      }
      words = spelled;
    }
    return writer_ ? writer_->write(words) : std::string(words);
  }

  void deliverFinal() {
    const char* hypothesis = ps_get_hyp(decoder_.get(), nullptr);
    if (hypothesis && *hypothesis) sink_({RecognitionEvent::Kind::finalResult, written(hypothesis)});
    heardSpeech_ = false;
    lastVolatile_.clear();
    limit_.restart();
    recent_.clear();
  }

  DecoderHandle decoder_;
  const AudioFormat format_;
  const RecognitionSink sink_;
  const std::unique_ptr<TextWriter> writer_;  // decoder thread
  const std::shared_ptr<const Vocabulary> vocabulary_;
  const bool cutsLongUtterances_;
  // Seconds of queued audio beyond which the decoder counts as behind real time.
  static constexpr double behindSeconds = 0.5;
  const std::size_t behindFrames_;
  // Decoder thread only.
  bool heardSpeech_ = false;
  std::string lastVolatile_;
  UtteranceLimit limit_;
  std::vector<std::int16_t> recent_;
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
                                                                 RecognitionSink sink, const WritingOptions& writing,
                                                                 Voice voice) {
  const auto stock = catalog_.find(locale);
  if (!stock) throw PlatformError("no speech model for " + locale.bcp47());
  if (!(format == recognizerFormat(format.sampleRateHz)) || ModelCatalog::sampleRateHz(*stock) != format.sampleRateHz)
    throw PlatformError("the speech model does not take audio as " + format.description());
  // The user's voice profile, where enrolment made one, in place of the stock acoustic model.
  SpeechModel model = *stock;
  DecoderHandle decoder;
  if (voice == Voice::user) {
    const std::filesystem::path profile = voiceProfileFolder(*stock);
    std::error_code error;
    if (!profile.empty() && std::filesystem::exists(profile, error)) {
      model.acousticModel = profile;
      model.folder = profile;  // what a damaged model's messages name
      try {
        decoder = makeDecoder(model, format.sampleRateHz, listed_.empty());
        debugLine("voice", profile.string());
      } catch (const PlatformError& e) {
        voiceProfileProblem_ = "the voice profile in " + profile.string() + " cannot be used (" + e.what() +
                               "): the stock model serves instead";
        model = *stock;
      }
    }
  }
  if (!decoder) decoder = makeDecoder(model, format.sampleRateHz, listed_.empty());
  if (!listed_.empty()) {
    if (!vocabulary_ || vocabulary_->modelFolder != model.folder)
      vocabulary_ = makeVocabulary(decoder.get(), model, listed_);
    addWords(decoder.get(), model, *vocabulary_, listedWordClass_.c_str());
  }
  std::unique_ptr<TextWriter> writer;
  if (writing.written) {
    auto& names = nameBooks_[model.locale.bcp47()];
    if (!names) names = loadNameBook(model.locale);
    writer = makeTextWriter(model.locale, names, writing.spokenPunctuation);
  }
  return std::make_unique<SphinxRecognizer>(std::move(decoder), format, std::move(sink), std::move(writer),
                                            vocabulary_, cutsLongUtterances_);
}

void SphinxSpeechService::useWords(std::vector<ListedWord> words) {
  listed_ = std::move(words);
  vocabulary_.reset();
}

std::vector<std::string> SphinxSpeechService::unpronounceableWords() {
  return vocabulary_ ? vocabulary_->unpronounceable : std::vector<std::string>{};
}

}  // namespace vozeraz

#include "speech/sphinx/sphinx_speech_service.hpp"

#include <future>

#include "platform/failure.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/join.hpp"
#include "protocol/line_output.hpp"
#include "speech/sphinx/decoder_log.hpp"
#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/sphinx_recognizer.hpp"
#include "speech/sphinx/vocabulary.hpp"
#include "speech/sphinx/voice_profile.hpp"

namespace vozeraz {
namespace {

class MissingModel : public AssetInstallation {
 public:
  explicit MissingModel(std::string description) : description_(std::move(description)) {}
  void downloadAndInstall() override { throw Failure(description_); }

 private:
  std::string description_;
};

}  // namespace

// A decoder of the stock model in `folder` loading on a thread of its own, for the next
// recogniser of anyone's voice with that model and language model.
struct SphinxSpeechService::PreparedDecoder {
  std::filesystem::path folder;
  double sampleRateHz;
  bool withLanguageModel;
  std::future<DecoderHandle> decoder;
};

SphinxSpeechService::SphinxSpeechService(ModelCatalog catalog, std::string fatalLoadHeading)
    : catalog_(std::move(catalog)), fatalLoadHeading_(std::move(fatalLoadHeading)) {
  keepDecoderLog();
}

SphinxSpeechService::~SphinxSpeechService() = default;

std::optional<SpeechModel> SphinxSpeechService::voiceProfile(const SpeechModel& stock) const {
  const std::filesystem::path folder = voiceProfileFolder(stock);
  if (folder.empty() || !holdsAcousticModel(folder)) return std::nullopt;
  SpeechModel profile = stock;
  profile.acousticModel = folder;
  profile.folder = folder;  // what a damaged model's messages name
  return profile;
}

// A profile damaged so that the library ends the process loading it must not end the session:
// a profile changed since it last loaded is loaded once in a child process first. The child is
// forked, so this runs while no other thread of this process loads or reads anything (before
// prepareRecognizer()'s thread, the name book's and the listed words' guessing): a lock another
// thread held at the fork would stay held in the child.
// A profile that loaded whole as it is now needs no trial (its stamp says so).
std::optional<std::string> SphinxSpeechService::profileTrial(const SpeechModel& profile, double sampleRateHz) {
  if (!profileTrial_.done) {
    profileTrial_.done = true;
    profileTrial_.stamped = loadedAsItIs(profile.folder);
    if (!profileTrial_.stamped) profileTrial_.fault = loadEndsTheProcess(profile, sampleRateHz);
  }
  return profileTrial_.fault;
}

void SphinxSpeechService::prepareRecognizer(const Locale& locale, const AudioFormat& format, Voice voice) {
  const auto stock = catalog_.find(locale);
  if (voice != Voice::anyone || !stock || prepared_) return;  // startRecognizer() says what is wrong
  // The user's profile is tried before this thread starts.
  if (const auto profile = voiceProfile(*stock)) profileTrial(*profile, format.sampleRateHz);
  const bool withLanguageModel = listed_.empty();
  prepared_ = std::make_unique<PreparedDecoder>(PreparedDecoder{
      stock->folder, format.sampleRateHz, withLanguageModel,
      std::async(std::launch::async, [model = *stock, rate = format.sampleRateHz, withLanguageModel,
                                      fatal = fatalLoadMessage(stock->folder)] {
        return makeDecoder(model, rate, withLanguageModel, fatal);
      })});
}

std::string SphinxSpeechService::fatalLoadMessage(const std::filesystem::path& folder) const {
  return headed(fatalLoadHeading_, "the speech model in " + folder.string() + " is damaged");
}

std::vector<Locale> SphinxSpeechService::supportedLocales() {
  std::vector<Locale> locales;
  for (const SpeechModel& model : catalog_.models()) locales.push_back(model.locale);
  return locales;
}

std::unique_ptr<AssetInstallation> SphinxSpeechService::installationRequest(const Locale& locale) {
  if (catalog_.find(locale)) return nullptr;
  std::string searched;
  for (const auto& root : catalog_.roots()) appendJoined(searched, root.string(), ", ");
  const std::string tag = locale.bcp47().substr(0, locale.bcp47().find("-u-"));  // "en-US" of en_US_POSIX
  const std::string folderName = asciiLowercase(tag);
  // Debian packages a PocketSphinx model for US English only.
  const std::string package =
      locale.languageCode() == "en" ? " (Debian's package pocketsphinx-en-us installs one)" : "";
  if (searched.empty())
    return std::make_unique<MissingModel>("no speech model for " + tag + ": VOZERAZ_MODEL_DIRS names no model folder" +
                                          package);
  return std::make_unique<MissingModel>("no speech model for " + tag + " in " + searched +
                                        "; install a PocketSphinx model folder named " + folderName +
                                        " in one of them" + package);
}

std::optional<AudioFormat> SphinxSpeechService::bestAudioFormat(const Locale& locale) {
  const auto model = catalog_.find(locale);
  if (!model) return std::nullopt;
  const auto rate = ModelCatalog::sampleRateHz(*model);
  if (!rate) return std::nullopt;
  return recognizerFormat(*rate);
}

std::unique_ptr<Recognizer> SphinxSpeechService::startRecognizer(const Locale& locale, const AudioFormat& format,
                                                                 RecognitionSink sink, const WritingOptions& writing,
                                                                 Voice voice) try {
  const auto stock = catalog_.find(locale);
  if (!stock) throw Failure("no speech model for " + locale.bcp47());
  if (!(format == recognizerFormat(format.sampleRateHz)) || ModelCatalog::sampleRateHz(*stock) != format.sampleRateHz)
    throw Failure("the speech model does not take audio as " + format.description());
  // The user's voice profile, where enrolment made one, in place of the stock acoustic model;
  // tried first, before this process starts a thread of its own (see profileTrial()).
  const std::optional<SpeechModel> profile = voice == Voice::user ? voiceProfile(*stock) : std::nullopt;
  const std::optional<std::string> profileFault = profile ? profileTrial(*profile, format.sampleRateHz) : std::nullopt;
  // The locale's name book, at a first start, reads while the decoder loads.
  auto& names = nameBooks_[stock->locale.bcp47()];
  std::future<std::shared_ptr<const NameBook>> reading;
  if (writing.written && !names)
    reading = std::async(std::launch::async, [locale = stock->locale] { return loadNameBook(locale); });
  // The listed words' readings by rule, at a first start, are worked out while the decoder loads
  // (one thread at a time uses the rules: this one, then the caller's).
  std::future<std::unique_ptr<Pronunciations>> guessing;
  if (!listed_.empty() && !vocabulary_)
    guessing = std::async(std::launch::async, [&listed = listed_, locale = stock->locale] {
      auto pronunciations = std::make_unique<Pronunciations>(locale);
      pronunciations->guess(listed);
      return pronunciations;
    });
  SpeechModel model = *stock;
  DecoderHandle decoder;
  // A recogniser that learns the user's voice reads its model's means and variances through
  // pinned files: it reads them again with each transform it takes up.
  const bool learns = voice == Voice::user && adaptsToUser_ && !voiceProfileFolder(*stock).empty();
  std::unique_ptr<PinnedModelFiles> pinned;
  if (profile) {
    try {
      if (profileFault) throw Failure(*profileFault);
      if (learns) pinned = std::make_unique<PinnedModelFiles>(profile->acousticModel);
      decoder = makeDecoder(*profile, format.sampleRateHz, listed_.empty(), fatalLoadMessage(profile->folder),
                            pinned.get());
      if (!profileTrial_.stamped) rememberLoaded(profile->folder);
      model = *profile;
      debugLine("voice", profile->folder.string());
    } catch (const Failure& e) {
      voiceProfileProblem_ = VoiceProfileProblem{profile->folder.string(), e.description()};
      pinned.reset();
    }
  }
  if (!decoder && voice == Voice::anyone && prepared_ && prepared_->folder == model.folder &&
      prepared_->sampleRateHz == format.sampleRateHz && prepared_->withLanguageModel == listed_.empty()) {
    auto prepared = std::move(prepared_);
    decoder = prepared->decoder.get();  // throws the load's Failure here, on the main thread
  }
  // What is learned of the user's voice is of the model it was learned on: none is learned on the
  // stock model while a profile the user made cannot be used.
  if (!decoder && learns && !profile) pinned = std::make_unique<PinnedModelFiles>(model.acousticModel);
  if (!decoder)
    decoder = makeDecoder(model, format.sampleRateHz, listed_.empty(), fatalLoadMessage(model.folder), pinned.get());
  if (!listed_.empty()) {
    const bool made = !vocabulary_ || vocabulary_->modelFolder != model.folder;
    if (made) {
      const auto pronunciations = guessing.valid() ? guessing.get() : std::make_unique<Pronunciations>(model.locale);
      vocabulary_ = makeVocabulary(decoder.get(), model, listed_, *pronunciations);
    }
    auto leftOut = addVocabulary(decoder.get(), model, *vocabulary_, listedWordClass_.c_str(), fatalLoadMessage(model.folder));
    if (made) rejectedWords_ = std::move(leftOut);  // every decoder of the model rejects the same
  }
  std::unique_ptr<TextWriter> writer;
  if (writing.written) {
    if (reading.valid()) names = reading.get();
    writer = makeTextWriter(model.locale, names, writing.spokenPunctuation);
  }
  std::unique_ptr<SessionAdaptation> adaptation;
  if (pinned)
    adaptation = std::make_unique<SessionAdaptation>(
        model, std::move(pinned), voiceProfileFolder(*stock), featureStreamLengths(decoder.get()), format.sampleRateHz,
        firstLearningSeconds_.value_or(SessionAdaptation::defaultFirstRunSeconds));
  return std::make_unique<SphinxRecognizer>(std::move(decoder), format, std::move(sink), std::move(writer),
                                            vocabulary_, habits_, std::move(adaptation));
} catch (...) {
  // A prepared load still running ends first: were the model's damage to end the process there
  // too, its line is then the only one the host reads, not a second after this failure's.
  prepared_.reset();
  throw;
}

std::optional<std::string> SphinxSpeechService::pronunciationRulesProblem() {
  return vocabulary_ ? vocabulary_->rulesProblem : std::nullopt;
}

void SphinxSpeechService::useWords(std::vector<ListedWord> words) {
  listed_ = std::move(words);
  vocabulary_.reset();
  rejectedWords_.clear();
}

std::vector<std::string> SphinxSpeechService::unpronounceableWords() {
  if (!vocabulary_) return {};
  std::vector<std::string> words = vocabulary_->unpronounceable;
  words.insert(words.end(), rejectedWords_.begin(), rejectedWords_.end());
  return words;
}

}  // namespace vozeraz

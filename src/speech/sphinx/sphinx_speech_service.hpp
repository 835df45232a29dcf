#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "speech/speech_service.hpp"
#include "speech/sphinx/model_catalog.hpp"
#include "speech/sphinx/recognizer_habits.hpp"
#include "speech/sphinx/sphinx_voice_learning.hpp"

namespace vozeraz {

struct Vocabulary;

// The speech service on PocketSphinx: a locale is supported when the catalog holds a complete
// model folder for it; the audio format is the acoustic model's rate, mono, 16-bit integer; each
// recogniser owns one decoder on a thread of its own (SphinxRecognizer). Decoder log output is
// discarded, so nothing but protocol lines reaches standard output and standard error.
class SphinxSpeechService : public SpeechService {
 public:
  // `fatalLoadHeading`: the heading ("could not start transcription") of the ERROR line written
  // when a damaged model ends the process while it loads.
  explicit SphinxSpeechService(ModelCatalog catalog, std::string fatalLoadHeading = {});
  ~SphinxSpeechService() override;  // waits for a prepared decoder still loading

  std::vector<Locale> supportedLocales() override;
  std::unique_ptr<AssetInstallation> installationRequest(const Locale& locale) override;
  std::optional<AudioFormat> bestAudioFormat(const Locale& locale) override;
  std::unique_ptr<Recognizer> startRecognizer(const Locale& locale, const AudioFormat& format,
                                              RecognitionSink sink, const WritingOptions& writing,
                                              Voice voice) override;
  // Loads the stock model's decoder for anyone's voice; the user's voice may need the profile,
  // whose trial and fallback stay with startRecognizer().
  void prepareRecognizer(const Locale& locale, const AudioFormat& format, Voice voice) override;
  void adaptToUser(bool learns) override { adaptsToUser_ = learns; }
  std::optional<VoiceProfileProblem> voiceProfileProblem() override { return voiceProfileProblem_; }
  void useWords(std::vector<ListedWord> words) override;
  std::vector<std::string> unpronounceableWords() override;
  std::optional<std::string> pronunciationRulesProblem() override;
  // PocketSphinx writes words in quieter residue than Whisper does (bench/echo_bench).
  bool hearsWordsInEchoResidue() override { return true; }
  VoiceLearning* voiceLearning() override { return &learning_; }

  // The word of the language model whose place the listed words it lacks take, sharing its
  // likelihood in every context (see the README, "Your words"): a name, likely where names stand.
  // A pronoun's place ("them") found 2 more of flite's 30 names, said where a pronoun fits ("ask
  // … to join the call"), and put listed words where a real voice said none but "them" is
  // likeliest ("password four two four two" as "password or two for Digium").
  static constexpr const char* defaultListedWordClass = "john";
  // For measurements: another such word for the recognisers started after the call.
  void setListedWordClass(std::string word) { listedWordClass_ = std::move(word); }
  // For measurements: what the recognisers started after the call do beyond decoding (see
  // RecognizerHabits); everything unless told otherwise.
  void setRecognizerHabits(RecognizerHabits habits) { habits_ = habits; }
  // For tests: the audio of sure utterances after which the user's recognisers started after the
  // call first learn (SessionAdaptation::defaultFirstRunSeconds unless told otherwise).
  void setFirstLearningAfter(double seconds) { firstLearningSeconds_ = seconds; }

 private:
  // The error message for a model at `folder` whose damage ends the process while it loads.
  std::string fatalLoadMessage(const std::filesystem::path& folder) const;

  ModelCatalog catalog_;
  SphinxVoiceLearning learning_{catalog_};
  std::string fatalLoadHeading_;
  // The name book of each locale a recogniser was started for, read at its first start (main
  // thread), then shared by every channel's writer.
  std::map<std::string, std::shared_ptr<const NameBook>> nameBooks_;
  // The listed words (main thread), and what the first recogniser after useWords() made of them.
  std::vector<ListedWord> listed_;
  std::shared_ptr<const Vocabulary> vocabulary_;
  std::vector<std::string> rejectedWords_;  // listed words the vocabulary's model took no reading of
  std::string listedWordClass_ = defaultListedWordClass;
  RecognizerHabits habits_;
  std::optional<VoiceProfileProblem> voiceProfileProblem_;  // main thread
  bool adaptsToUser_ = false;
  std::optional<double> firstLearningSeconds_;  // SessionAdaptation's own when unset
  // The stock model with the user's voice profile as its acoustic model, where there is one.
  std::optional<SpeechModel> voiceProfile(const SpeechModel& stock) const;
  // Why loading `profile` ends the process, if it does: tried once per service (see the .cpp).
  std::optional<std::string> profileTrial(const SpeechModel& profile, double sampleRateHz);
  struct ProfileTrial {
    bool done = false;
    bool stamped = false;  // it had loaded whole as it is: not tried
    std::optional<std::string> fault;
  };
  ProfileTrial profileTrial_;  // main thread
  // The decoder prepareRecognizer() is loading (see the .cpp); main thread.
  struct PreparedDecoder;
  std::unique_ptr<PreparedDecoder> prepared_;
};

}  // namespace vozeraz

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/failure.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// The service the user chose, or where it cannot be had, another: the first call opens the
// chosen one (which may download its model); when opening fails, the fallback serves the whole
// session and engineProblem() says why, in `problemOf`'s words. Main thread.
class FallbackSpeechService : public SpeechService {
 public:
  using Opening = std::function<std::unique_ptr<SpeechService>()>;  // throws Failure

  FallbackSpeechService(Opening chosen, std::unique_ptr<SpeechService> fallback,
                        std::function<std::string(const Failure&)> problemOf);

  std::vector<Locale> supportedLocales() override { return active().supportedLocales(); }
  std::unique_ptr<AssetInstallation> installationRequest(const Locale& locale) override {
    return active().installationRequest(locale);
  }
  std::optional<AudioFormat> bestAudioFormat(const Locale& locale) override { return active().bestAudioFormat(locale); }
  std::unique_ptr<Recognizer> startRecognizer(const Locale& locale, const AudioFormat& format, RecognitionSink sink,
                                              const WritingOptions& writing, Voice voice) override {
    return active().startRecognizer(locale, format, std::move(sink), writing, voice);
  }
  void prepareRecognizer(const Locale& locale, const AudioFormat& format, Voice voice) override {
    active().prepareRecognizer(locale, format, voice);
  }
  void adaptToUser(bool learns) override { active().adaptToUser(learns); }
  std::optional<VoiceProfileProblem> voiceProfileProblem() override { return active().voiceProfileProblem(); }
  bool hearsWordsInEchoResidue() override { return active().hearsWordsInEchoResidue(); }
  std::optional<std::string> engineProblem() override;
  VoiceLearning* voiceLearning() override { return active().voiceLearning(); }
  void useWords(std::vector<ListedWord> words) override { active().useWords(std::move(words)); }
  std::vector<std::string> unpronounceableWords() override { return active().unpronounceableWords(); }
  std::optional<std::string> pronunciationRulesProblem() override { return active().pronunciationRulesProblem(); }

  // Whether the chosen service serves (false until it has been opened, or when it could not be).
  bool chosenServes() const { return chosen_ != nullptr; }

 private:
  SpeechService& active();

  Opening open_;
  std::unique_ptr<SpeechService> chosen_;
  std::unique_ptr<SpeechService> fallback_;
  std::function<std::string(const Failure&)> problemOf_;
  std::optional<std::string> problem_;
};

}  // namespace vozeraz

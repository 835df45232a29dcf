#pragma once

#include <memory>
#include <string>
#include <vector>

#include "speech/listed_spelling.hpp"
#include "speech/speech_service.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

namespace vozeraz {

// The files of a Whisper model the engine reads, as the Hugging Face hub holds them.
const std::vector<std::string>& whisperModelFiles();

// The speech service on one Whisper model, loaded once and shared read-only by every channel's
// recogniser. Its locales are the model's languages; it writes capitals, marks and numbers
// itself, so the English writer is not used; listed words are the model's prompt and are
// written as listed. It has no voice adaptation and no use for phones. Main thread.
class WhisperSpeechService : public SpeechService {
 public:
  explicit WhisperSpeechService(std::shared_ptr<const WhisperTranscriber> model);

  std::vector<Locale> supportedLocales() override;
  std::unique_ptr<AssetInstallation> installationRequest(const Locale&) override { return nullptr; }
  std::optional<AudioFormat> bestAudioFormat(const Locale& locale) override;
  std::unique_ptr<Recognizer> startRecognizer(const Locale& locale, const AudioFormat& format, RecognitionSink sink,
                                              const WritingOptions& writing, Voice voice) override;
  void useWords(std::vector<ListedWord> words) override;
  std::vector<std::string> unpronounceableWords() override { return {}; }

 private:
  const std::shared_ptr<const WhisperTranscriber> model_;
  std::vector<int> prompt_;
  std::shared_ptr<const ListedSpelling> spelling_;
};

}  // namespace vozeraz

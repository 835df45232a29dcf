#include "speech/whisper/whisper_speech_service.hpp"

#include <algorithm>

#include "platform/failure.hpp"
#include "speech/whisper/mel_front_end.hpp"
#include "speech/whisper/window_decoding.hpp"
#include "speech/whisper/whisper_recognizer.hpp"

namespace vozeraz {

const std::vector<std::string>& whisperModelFiles() {
  static const std::vector<std::string> files{"model.safetensors", "config.json",       "generation_config.json",
                                              "vocab.json",        "merges.txt",        "added_tokens.json"};
  return files;
}

WhisperSpeechService::WhisperSpeechService(std::shared_ptr<const WhisperTranscriber> model) : model_(std::move(model)) {}

std::vector<Locale> WhisperSpeechService::supportedLocales() {
  if (!model_->model().config().multilingual) return {Locale("en")};
  // In the order of the model's language tokens: English first, the fallback of a locale it lacks.
  std::vector<std::pair<int, std::string>> languages;
  for (const std::string& code : model_->languages()) languages.emplace_back(*model_->languageToken(code), code);
  std::sort(languages.begin(), languages.end());
  std::vector<Locale> locales;
  for (const auto& [token, code] : languages) locales.emplace_back(code);
  return locales;
}

std::optional<AudioFormat> WhisperSpeechService::bestAudioFormat(const Locale&) {
  return AudioFormat{MelFrontEnd::sampleRateHz, 1, SampleType::int16, true};
}

std::unique_ptr<Recognizer> WhisperSpeechService::startRecognizer(const Locale& locale, const AudioFormat& format,
                                                                  RecognitionSink sink, const WritingOptions& writing,
                                                                  Voice) {
  WhisperRecognizer::Settings settings{-1, prompt_, spelling_, writing.written};
  if (model_->model().config().multilingual) {
    const std::optional<int> token = model_->languageToken(locale.languageCode().value_or(""));
    if (!token) throw Failure("the Whisper model has no language " + locale.bcp47());
    settings.languageToken = *token;
  }
  return std::make_unique<WhisperRecognizer>(model_, format, std::move(sink), std::move(settings));
}

void WhisperSpeechService::useWords(std::vector<ListedWord> words) {
  // The words as a list the model has seen text of: "Grafana, PostgreSQL, Jana Novák.", as many
  // as fit in the listed words' part of a prompt, in the order listed (the host's lists, then the
  // user's own); the rest are still written as listed.
  std::string text;
  prompt_.clear();
  for (const ListedWord& word : words) {
    const std::string longer = text + (text.empty() ? "" : ", ") + word.spelling;
    std::vector<int> tokens = model_->promptTokens(longer + ".");
    if (tokens.size() > longestListedPrompt) break;
    text = longer;
    prompt_ = std::move(tokens);
  }
  spelling_ = std::make_shared<const ListedSpelling>(words);
}

}  // namespace vozeraz

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/whisper/mel_front_end.hpp"
#include "speech/whisper/tokenizer.hpp"
#include "speech/whisper/whisper_model.hpp"

namespace vozeraz {

// A stretch of a recording and what was said in it.
struct TranscribedSegment {
  double start = 0;  // seconds into the recording
  double end = 0;
  std::string text;
  std::vector<std::string> words;     // the text's words as the tokens spell them
  std::vector<double> confidences;    // each word's: the mean probability of its tokens
};

// A Whisper model ready to transcribe: its weights, vocabulary and front end, loaded once from a
// folder of the model's files. Read-only after construction: any thread; each call has its own
// state.
class WhisperTranscriber {
 public:
  // Throws ModelFileError.
  explicit WhisperTranscriber(const std::filesystem::path& folder);

  // The language token of a language code ("en"), when the model has it.
  std::optional<int> languageToken(const std::string& language) const;
  // The model's languages, by code.
  std::vector<std::string> languages() const;

  // Transcribes 16 kHz mono audio in windows of up to 30 s, each after the last, handing each
  // segment of speech the model's timestamps bound to `take` as it is done, in order. A window
  // that holds no speech by the model's judgement (its no-speech probability above 0.6 with an
  // average log probability below −1) gives no segment. `languageToken` is −1 for a model of one
  // language. Returns false when a stop requested on `stop` ended it before the end (it is
  // looked at once a window).
  bool transcribe(std::span<const float> samples, int languageToken, const std::stop_token& stop,
                  const std::function<void(const TranscribedSegment&)>& take) const;

  const WhisperModel& model() const { return model_; }
  const MelFrontEnd& frontEnd() const { return frontEnd_; }

 private:
  // The segment of `tokens` (timestamps left out of its text), from `start` to `end` seconds.
  TranscribedSegment segmentOf(std::span<const int> tokens, std::span<const float> probabilities, double start,
                               double end) const;

  WhisperModel model_;
  Tokenizer tokenizer_;
  MelFrontEnd frontEnd_;
};

}  // namespace vozeraz

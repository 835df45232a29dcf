#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "protocol/events.hpp"
#include "speech/whisper/mel_front_end.hpp"
#include "speech/whisper/tokenizer.hpp"
#include "speech/whisper/whisper_model.hpp"
#include "speech/whisper/window_decoding.hpp"

namespace vozeraz {

// A stretch of a recording and what was said in it.
struct TranscribedSegment {
  double start = 0;  // seconds into the recording
  double end = 0;
  std::string text;
  // The text's words as the tokens spell them, with their times in the recording and the mean
  // probability of their tokens.
  std::vector<TimedWord> words;
  // How sure the model was of the window the segment came from: its no-speech probability, the
  // average log probability of its tokens, and the temperature that decoded it (above 0: the
  // likeliest text repeated itself or was unsure, and the fallback drew another; 0 also when the
  // fallback was spent and the likeliest was still its surest try).
  double noSpeechProbability = 0;
  double averageLogProbability = 0;
  double temperature = 0;
  // No try was sure of a text that does not repeat itself: the surest of them is given.
  bool fallbackSpent = false;
  // The text says a phrase again and again (repeatsAPhrase()), or the fallback was spent and its
  // window's text repeats itself (a loop of short segments, each of them clean).
  bool repeatsAPhrase = false;
};

// A Whisper model ready to transcribe: its weights, vocabulary and front end, loaded once from a
// folder of the model's files. Read-only after construction: any thread; each call has its own
// state.
class WhisperTranscriber {
 public:
  // Throws ModelFileError.
  explicit WhisperTranscriber(const std::filesystem::path& folder, WeightForm form = WeightForm::int8);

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
  // `prompt`: tokens of text that came before (promptTokens()), which biases the spelling of
  // names and terms.
  // `shortestEncodedSeconds`: above 0, a window is encoded over its audio and a second after it,
  // at least that many seconds, instead of the whole 30 s padded with silence as the model was
  // trained. Measured (base, int8) at 10 s: a quarter of the encoder's work and as many words
  // wrong transcribing files (28.8 % against 28.7 % over the bench's 280 recordings), but more
  // text invented on sound that is no speech (music on hold 1.6 words a minute against none; tiny
  // on a game's sounds): the product keeps the 30 s window; bench/streaming_bench measures others.
  bool transcribe(std::span<const float> samples, int languageToken, const std::stop_token& stop,
                  const std::function<void(const TranscribedSegment&)>& take, std::span<const int> prompt = {},
                  double shortestEncodedSeconds = 0) const;

  // How far an utterance under way is decoded: the encoder reads the audio heard so far and
  // `contextSeconds` of silence after it (not the whole 30 s window), and the text stops before
  // a word the model writes from the last `edgeSeconds` heard.
  struct Following {
    double contextSeconds = 1.0;
    double edgeSeconds = 0.4;
    double shortestWindowSeconds = 8;  // the encoder reads at least this much
  };

  // One decoding of up to 30 s of an utterance under way, after `committed` (decodeHeard()).
  HeardText follow(std::span<const float> samples, int languageToken, std::span<const int> prompt,
                   std::span<const int> committed, Following following) const;

  // The UTF-8 text of text tokens, without the blanks it begins and ends with.
  std::string text(std::span<const int> tokens) const;
  // Whether a token's text begins a word (with a blank).
  bool startsWord(int token) const;
  // The fallback's last temperature.
  static constexpr double lastTemperature = 1.0;
  // The rule of a window without speech, on a decoding's figures.
  static bool isSilence(double noSpeechProbability, double averageLogProbability);
  // The stricter rule of live sessions: whether a decoding's text came from speech. Live, the
  // gate lets through what is loud, and a Whisper model writes words on sound that is no speech:
  // "you" on a click (no-speech probability 0.5 to 0.84 on a game's sound effects, never above
  // 0.25 on the real speech it was tuned on) and pages of invented text on music, which stays
  // unsure in every try (an average log probability below −1: −1.0 to −1.7 in the surest) or
  // still says a phrase again and again when no more decodings are to come: the fallback has
  // spent its temperatures (`lastTry`).
  static bool heardAsSpeech(double noSpeechProbability, double averageLogProbability, bool lastTry,
                            bool repeatsAPhrase = false);
  // Whether a decoding's text repeats itself: it compresses more than 2.4 times, or says a phrase
  // again and again.
  static bool repeatsItself(const WindowText& window);
  // Which of a window's decodings, none of them sure, is kept when the fallback has spent its
  // temperatures: the surest (the highest average log probability) of those that do not repeat
  // themselves, or of all when each does. Not the last, as the reference keeps: the hottest draw
  // is the likeliest to be invented, and which text it draws turns on the arithmetic's last
  // digits (over the bench's 280 recordings, base's int8 and f32 weights wrote 9.2 % of their
  // words differently when the last try was kept, 4.7 % with the surest). `tries` is not empty.
  static std::size_t surestTry(std::span<const WindowText> tries);

  // The prompt tokens of `text` (a window's prompt keeps the last 223).
  std::vector<int> promptTokens(std::string_view text) const;

  const WhisperModel& model() const { return model_; }
  const MelFrontEnd& frontEnd() const { return frontEnd_; }

 private:
  // The segment of `tokens` (timestamps left out of its text), from `start` to `end` seconds.
  // `times`: when each token begins, and then when the next token after them does; empty when
  // not known.
  TranscribedSegment segmentOf(std::span<const int> tokens, std::span<const float> probabilities,
                               std::span<const double> times, double start, double end) const;

  WhisperModel model_;
  Tokenizer tokenizer_;
  MelFrontEnd frontEnd_;
};

}  // namespace vozeraz

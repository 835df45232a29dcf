#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio_queue.hpp"
#include "speech/listed_spelling.hpp"
#include "speech/utterance_limit.hpp"
#include "speech/speech_service.hpp"
#include "speech/whisper/agreed_text.hpp"
#include "speech/whisper/speech_gate.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

namespace vozeraz {

// One channel's recogniser on a Whisper model: a thread that takes the queued audio (16 kHz
// mono), finds utterances with the speech gate, writes the utterance under way as a partial
// result every half second of it (skipped while behind: the words two decodings in a row agree
// on are committed and stay, the rest is the latest guess) and transcribes each utterance whole
// when the speaker pauses (endOfSpeechSeconds); a long talk is cut at a pause (cutUtterance());
// the last margin of an utterance is the next one's margin before it.
class WhisperRecognizer : public Recognizer {
 public:
  struct Settings {
    int languageToken = -1;        // −1 for a model of one language
    std::vector<int> prompt;       // the listed words, as the model's prompt
    std::shared_ptr<const ListedSpelling> spelling;  // may be null
    bool written = true;           // false: lower case, no marks (the bare words)
  };

  // `format`: 16 kHz mono, 16-bit or float samples; throws Failure for another.
  WhisperRecognizer(std::shared_ptr<const WhisperTranscriber> model, const AudioFormat& format, RecognitionSink sink,
                    Settings settings);
  ~WhisperRecognizer() override;

  void enqueue(PcmBuffer buffer) override;
  void endInput() override;
  void finish() override;

 private:
  // Seconds of the utterance's audio between two partial results, and the speech before the first.
  static constexpr double partialIntervalSeconds = 0.5;
  static constexpr double firstPartialSpeechSeconds = 0.3;
  // The most of a channel's time its partial decodings take.
  static constexpr double partialShare = 0.4;
  // Kept before the first frame of speech and after the last, so that no word is clipped.
  static constexpr double marginSeconds = 0.3;
  // The least speech an utterance is transcribed for: a click or a cough is not.
  static constexpr double shortestSpeechSeconds = 0.15;
  // The longest utterance: the model's window, less the margins.
  static constexpr double longestSeconds = 29;
  // A long talk is cut at its first pause after this much (UtteranceLimit): longer utterances
  // give the model more to go on, and cost more for each partial result.
  static constexpr double cutAfterSeconds = 10;

  void run();
  void take(std::span<const float> samples, bool behind);
  void showPartial();
  std::vector<TranscribedSegment> transcribed(std::size_t samples) const;
  RecognitionEvent resultOf(const std::vector<TranscribedSegment>& segments, double end) const;
  RecognitionEvent finalResult() const;
  void closeUtterance();
  std::size_t carryLastSentence(TranscribedSegment& segment) const;
  void cutUtterance();
  std::string written(std::string text) const;

  const std::shared_ptr<const WhisperTranscriber> model_;
  const AudioFormat format_;
  const RecognitionSink sink_;
  const Settings settings_;
  // Recogniser thread only.
  SpeechGate gate_;
  std::vector<float> frame_;      // the samples of the frame under way
  std::deque<float> before_;      // the margin before an utterance, while none runs
  std::vector<float> utterance_;  // the utterance under way, from its margin on
  bool speaking_ = false;
  std::uint64_t heard_ = 0;             // samples taken so far
  std::uint64_t utteranceStart_ = 0;    // where utterance_ begins, in samples taken
  std::uint64_t lastSpeech_ = 0;        // past the last frame of speech
  std::uint64_t speechSamples_ = 0;     // the utterance's speech
  std::uint64_t guessedAt_ = 0;         // utterance_.size() when a partial result was last decoded
  double partialSeconds_ = 0;           // how long the last partial decoding took
  std::string lastPartial_;
  AgreedText agreed_;                   // the utterance's partial text
  UtteranceLimit limit_{MelFrontEnd::sampleRateHz, cutAfterSeconds, longestSeconds};
  std::string previous_;                // a long talk's text before the utterance under way
  std::vector<int> prompt_;             // the listed words, then the tokens of previous_
  std::optional<RecognitionEvent> early_;  // the final result, transcribed as the pause began
  bool partialsFailed_ = false;         // a partial decoding failed: the rest of the session has none
  AudioQueue queue_{format_.sampleRateHz};
  std::thread thread_;
};

}  // namespace vozeraz

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "speech/audio_queue.hpp"
#include "speech/speech_service.hpp"
#include "speech/sphinx/audio_tail.hpp"
#include "speech/sphinx/dither.hpp"
#include "speech/sphinx/recognizer_habits.hpp"
#include "speech/sphinx/session_adaptation.hpp"
#include "speech/sphinx/sphinx_decoder.hpp"
#include "speech/sphinx/utterance_cut.hpp"
#include "speech/utterance_limit.hpp"
#include "speech/sphinx/vocabulary.hpp"
#include "writing/written_text.hpp"

namespace vozeraz {

// One decoder and the thread that feeds it from an unbounded queue. Per buffer, the decoder
// thread dithers, decodes, and then either reports the partial result (skipped while behind),
// closes the utterance where the speech detector saw it end, or cuts a long one (UtteranceLimit,
// UtteranceCut). Where it learns the user's voice (SessionAdaptation), it hands on each
// utterance it is sure of and takes each new transform between utterances.
class SphinxRecognizer : public Recognizer {
 public:
  // `writer` turns the decoder's words into written text; without one they pass unchanged.
  // `vocabulary`: the listed words' spellings; may be null. `adaptation`: what the session
  // learns of the user's voice, or null; what an earlier session kept is used from the first
  // utterance. Throws Failure when the decoder cannot start.
  SphinxRecognizer(DecoderHandle decoder, AudioFormat format, RecognitionSink sink, std::unique_ptr<TextWriter> writer,
                   std::shared_ptr<const Vocabulary> vocabulary, RecognizerHabits habits,
                   std::unique_ptr<SessionAdaptation> adaptation = nullptr);
  ~SphinxRecognizer() override;

  void enqueue(PcmBuffer buffer) override;
  void endInput() override;
  void finish() override;

 private:
  // Seconds of audio between two partial results at most: asking the decoder for its
  // hypothesis after every 10 ms buffer (the echo canceller's blocks) doubled its work.
  static constexpr double partialIntervalSeconds = 0.1;
  // The frames of a channel's audio the running cepstral mean rests on before an utterance is no
  // longer decoded twice (see endUtterance): a sentence after a first one of 3 s came out as in
  // mid-session.
  static constexpr int settledMeanFrames = 300;

  void run();
  bool startUtterance();
  bool endUtterance(std::size_t pastTheEnd);
  bool process(PcmBuffer& buffer, bool behind);
  bool closeLongUtterance();
  std::string spelled(const std::string& word) const;
  std::string written(std::string_view words);
  std::size_t samplesIn(int frames) const;
  double seconds(std::uint64_t samples) const;
  double utteranceStart(int frames) const;
  int phonesOf(const char* word) const;
  std::vector<DecodedSegment> endedSegments();
  void deliverWords(const std::vector<DecodedSegment>& segments, int frames, const char* cut);
  void learnFrom(const std::vector<DecodedSegment>& segments, int frames);
  void deliverFinal(const char* cut);
  void reportProblems();

  DecoderHandle decoder_;
  const AudioFormat format_;
  const RecognitionSink sink_;
  const std::unique_ptr<TextWriter> writer_;  // decoder thread
  const std::shared_ptr<const Vocabulary> vocabulary_;
  const RecognizerHabits habits_;
  // Decoder thread only.
  bool heardSpeech_ = false;
  int meanFramesAtStart_ = 0;     // the frames the running cepstral mean rested on when the utterance began
  std::uint64_t fedSamples_ = 0;  // samples analysed so far (audio decoded again after a cut counts once)
  std::uint64_t askedAt_ = 0;     // fedSamples_ when the hypothesis was last asked for
  std::string lastPartial_;
  UtteranceLimit limit_;
  Dither dither_;
  std::unique_ptr<SessionAdaptation> adaptation_;
  std::vector<std::string> problems_;  // in learning the voice, not yet reported; decoder thread once it runs
  AudioTail heard_;                    // the utterance's audio as decoded: for a cut, decoding again, learning
  AudioQueue queue_{format_.sampleRateHz};
  std::thread thread_;
};

}  // namespace vozeraz

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vozeraz {

// Where a long utterance is closed, so that a source that never falls silent (a lecture, a
// podcast) still gives final results, short PARTIAL lines and flat memory: once its speech has
// run the soft limit, at the first pause (pauseSeconds of 10 ms frames quietDecibels below the
// speech level), and at the hard limit in any case. A pause is where a cut loses no word.
// Each engine has its limits: PocketSphinx's (the defaults) are short because the decoder's
// second pass over the utterance under way is most of the wait between stop and exit: 6 s
// against 10 s took a stop in a talk without pauses from 0.47 to 0.32 s (median of eight stops,
// bench/run.sh live), for 8.41 % word errors against 8.19 % over 8 frame phases.
// Recogniser thread only.
class UtteranceLimit {
 public:
  static constexpr double softLimitSeconds = 6;
  static constexpr double hardLimitSeconds = 20;
  static constexpr double pauseSeconds = 0.08;
  static constexpr double quietDecibels = 25;

  explicit UtteranceLimit(double sampleRateHz, double softSeconds = softLimitSeconds,
                          double hardSeconds = hardLimitSeconds);

  // Takes the next samples of an utterance whose speech has begun; true when the utterance
  // should be closed right after them.
  bool closeAfter(std::span<const std::int16_t> samples);
  // The same of samples in [−1, 1].
  bool closeAfter(std::span<const float> samples);

  // Whether the samples taken last end in a pause: a close then came at the first pause after
  // the soft limit, not at the hard limit inside speech.
  bool inPause() const { return quietFrames_ >= pauseFrames_; }

  // A new utterance begins.
  void restart();

 private:
  std::size_t frameSamples_;     // 10 ms
  std::size_t softLimitSamples_;
  std::size_t hardLimitSamples_;
  std::size_t pauseFrames_;
  std::size_t spoken_ = 0;       // samples since the utterance's speech began
  std::size_t quietFrames_ = 0;  // consecutive quiet frames just before now
  void take(double sample);                // one sample, on the scale of 16-bit ones
  bool closesAfter(std::size_t samples);   // counts samples taken; whether to close after them
  double speechLevel_ = 0;       // mean square of the loudest recent frames, decaying
  double frameSum_ = 0;          // the frame being filled
  std::size_t frameFill_ = 0;
};

}  // namespace vozeraz

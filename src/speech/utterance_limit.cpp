/*
 * Measures loudness in short frames and closes a long utterance at a pause or at a fixed length.
 * Both closeAfter() forms pass each sample through take(), which keeps the speech level and the
 * run of quiet frames; closesAfter() then weighs that run and the sample total against the limits.
 * A frame may span two calls.
 */
#include "speech/utterance_limit.hpp"

#include <algorithm>
#include <cmath>

namespace vozeraz {
namespace {
// The speech level halves in about five seconds, so one loud moment does not make a whole
// lecture's pauses look loud.
constexpr double levelDecayPerFrame = 0.9986;
}  // namespace

UtteranceLimit::UtteranceLimit(double sampleRateHz, double softSeconds, double hardSeconds)
    : frameSamples_(std::max<std::size_t>(1, static_cast<std::size_t>(sampleRateHz / 100))),
      softLimitSamples_(static_cast<std::size_t>(softSeconds * sampleRateHz)),
      hardLimitSamples_(static_cast<std::size_t>(hardSeconds * sampleRateHz)),
      pauseFrames_(static_cast<std::size_t>(pauseSeconds * 100)) {}

void UtteranceLimit::take(double sample) {
  static const double quietRatio = std::pow(10.0, -quietDecibels / 10);
  frameSum_ += sample * sample;
  if (++frameFill_ < frameSamples_) return;
  const double energy = frameSum_ / static_cast<double>(frameSamples_);
  frameSum_ = 0;
  frameFill_ = 0;
  // A louder frame raises the level at once. With quietDecibels 25 the ratio is about 0.00316: at
  // level 1,000,000, a frame below about 3,162 is quiet.
  speechLevel_ = std::max(energy, speechLevel_ * levelDecayPerFrame);
  quietFrames_ = energy < speechLevel_ * quietRatio ? quietFrames_ + 1 : 0;
}

bool UtteranceLimit::closesAfter(std::size_t samples) {
  spoken_ += samples;
  if (spoken_ >= hardLimitSamples_) return true;
  return spoken_ >= softLimitSamples_ && quietFrames_ >= pauseFrames_;
}

bool UtteranceLimit::closeAfter(std::span<const std::int16_t> samples) {
  for (const std::int16_t sample : samples) take(sample);
  return closesAfter(samples.size());
}

bool UtteranceLimit::closeAfter(std::span<const float> samples) {
  for (const float sample : samples) take(static_cast<double>(sample) * 32768);
  return closesAfter(samples.size());
}

// The speech level and a partly filled frame carry over.
void UtteranceLimit::restart() {
  spoken_ = 0;
  quietFrames_ = 0;
}

}  // namespace vozeraz

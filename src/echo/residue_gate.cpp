#include "echo/residue_gate.hpp"

#include <cmath>

namespace vozeraz {
namespace {

// How much quieter a gated frame becomes.
constexpr double attenuation = 0.03;

double meanSquare(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

}  // namespace

ResidueGate::ResidueGate(double decibels, std::size_t reachFrames, double doubleTalkCorrelation, double lowBandDecibels)
    : ratio_(std::pow(10.0, decibels / 10)),
      doubleTalkRatio_(ratio_),
      doubleTalkCorrelation_(doubleTalkCorrelation),
      lowBandRatio_(std::pow(10.0, lowBandDecibels / 10)),
      reach_(reachFrames) {}

void ResidueGate::setDecibels(double decibels, double doubleTalkDecibels) {
  ratio_ = std::pow(10.0, decibels / 10);
  doubleTalkRatio_ = std::pow(10.0, doubleTalkDecibels / 10);
}

void ResidueGate::add(std::span<const std::int16_t> frame, double estimate, bool gateable, const Deliver& deliver,
                      LowBand low) {
  Frame next;
  if (released_ > reach_) {  // the oldest frame is out of every window left: reuse its storage
    next = std::move(frames_.front());
    frames_.pop_front();
    --released_;
  }
  next.samples.assign(frame.begin(), frame.end());
  next.energy = meanSquare(frame);
  next.estimate = estimate;
  next.low = low;
  next.logEnergy = std::log(next.energy + 1);
  next.logEstimate = std::log(estimate + 1);
  next.gateable = gateable;
  next.ratio = ratio_;
  next.doubleTalkRatio = doubleTalkRatio_;
  frames_.push_back(std::move(next));
  // A frame with nothing to gate goes at once; one that may be gated waits for its window.
  while (released_ < frames_.size() && (!frames_[released_].gateable || frames_.size() - released_ > reach_))
    release(deliver);
}

void ResidueGate::flush(const Deliver& deliver) {
  while (released_ < frames_.size()) release(deliver);
  frames_.clear();
  released_ = 0;
}

// Whether what the filter left in frames [first, last) rises and falls with the echo estimate, as
// residue does: their log energies over the gateable frames correlate at least
// doubleTalkCorrelation_. Too few frames, or an estimate or residue that stays the same, tell
// nothing: they count as following it.
bool ResidueGate::followsTheEcho(std::size_t first, std::size_t last) const {
  if (std::isnan(doubleTalkCorrelation_)) return true;
  double n = 0, left = 0, echo = 0;
  for (std::size_t i = first; i < last; ++i)
    if (frames_[i].gateable) {
      n += 1;
      left += frames_[i].logEnergy;
      echo += frames_[i].logEstimate;
    }
  if (n < 3) return true;
  left /= n;
  echo /= n;
  double leftSpread = 0, echoSpread = 0, together = 0;
  for (std::size_t i = first; i < last; ++i)
    if (frames_[i].gateable) {
      const double a = frames_[i].logEnergy - left, b = frames_[i].logEstimate - echo;
      leftSpread += a * a;
      echoSpread += b * b;
      together += a * b;
    }
  constexpr double unchanging = 1e-6;  // (log units squared) a spread no loudness change leaves
  if (leftSpread < unchanging || echoSpread < unchanging) return true;
  return together >= doubleTalkCorrelation_ * std::sqrt(leftSpread * echoSpread);
}

// Hands out the oldest frame not yet handed out, gated on the frames around it.
void ResidueGate::release(const Deliver& deliver) {
  Frame& frame = frames_[released_];
  if (frame.gateable) {
    double energy = 0, estimate = 0, lowLeft = 0, lowEstimate = 0;
    const std::size_t first = released_ > reach_ ? released_ - reach_ : 0;
    const std::size_t last = std::min(frames_.size(), released_ + reach_ + 1);
    for (std::size_t i = first; i < last; ++i)
      if (frames_[i].gateable) {
        energy += frames_[i].energy;
        estimate += frames_[i].estimate;
        lowLeft += frames_[i].low.left;
        lowEstimate += frames_[i].low.estimate;
      }
    const bool follows = followsTheEcho(first, last);
    const double ratio = follows ? frame.ratio : std::min(frame.ratio, frame.doubleTalkRatio);
    // Only for a frame whose own low band was told: the frames around it may have been told while
    // it was not.
    const bool lowBandVoiced =
        !follows && frame.low.estimate > 0 && lowLeft >= lowEstimate * lowBandRatio_;  // false when NaN
    if (energy < estimate * ratio && !lowBandVoiced) {
      for (std::int16_t& s : frame.samples) s = static_cast<std::int16_t>(std::lround(s * attenuation));
      ++gatedFrames_;
    }
  }
  deliver(frame.samples);
  ++released_;
}

}  // namespace vozeraz

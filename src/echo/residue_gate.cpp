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

ResidueGate::ResidueGate(double decibels, std::size_t reachFrames)
    : ratio_(std::pow(10.0, decibels / 10)), reach_(reachFrames) {}

void ResidueGate::setDecibels(double decibels) { ratio_ = std::pow(10.0, decibels / 10); }

void ResidueGate::add(std::span<const std::int16_t> frame, double estimate, bool gateable, const Deliver& deliver) {
  Frame next;
  if (released_ > reach_) {  // the oldest frame is out of every window left: reuse its storage
    next = std::move(frames_.front());
    frames_.pop_front();
    --released_;
  }
  next.samples.assign(frame.begin(), frame.end());
  next.energy = meanSquare(frame);
  next.estimate = estimate;
  next.gateable = gateable;
  next.ratio = ratio_;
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

// Hands out the oldest frame not yet handed out, gated on the frames around it.
void ResidueGate::release(const Deliver& deliver) {
  Frame& frame = frames_[released_];
  if (frame.gateable) {
    double energy = 0, estimate = 0;
    const std::size_t first = released_ > reach_ ? released_ - reach_ : 0;
    const std::size_t last = std::min(frames_.size(), released_ + reach_ + 1);
    for (std::size_t i = first; i < last; ++i)
      if (frames_[i].gateable) {
        energy += frames_[i].energy;
        estimate += frames_[i].estimate;
      }
    if (energy < estimate * frame.ratio) {
      for (std::int16_t& s : frame.samples) s = static_cast<std::int16_t>(std::lround(s * attenuation));
      ++gatedFrames_;
    }
  }
  deliver(frame.samples);
  ++released_;
}

}  // namespace vozeraz

/*
 * Reduces a stream of audio buffers to one median pitch per take(). Each buffer is scaled to
 * floats, joined to the samples left over from earlier ones and cut into whole windows, whose
 * pitches pile up until they are taken. PitchWindows has no locking of its own and relies on
 * PitchTracker's mutex.
 */
#include "speakers/pitch_tracker.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/audio/sample_scaling.hpp"
#include "speakers/pitch_estimator.hpp"

namespace vozeraz {

std::optional<double> upperMedian(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // Reorders the by-value copy, so the caller's order survives; four values give index 2, the
  // third smallest.
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void PitchWindows::add(std::span<const float> samples, double rateHz, std::vector<double>& pitches) {
  waiting_.insert(waiting_.end(), samples.begin(), samples.end());
  const auto size = static_cast<std::size_t>(pitchWindowSize);
  std::size_t offset = 0;
  // offset grows only after a whole window was found, so the unsigned subtraction cannot wrap.
  for (; waiting_.size() - offset >= size; offset += size)
    if (auto pitch = estimatePitch(std::span(waiting_.data() + offset, size), rateHz)) pitches.push_back(*pitch);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PitchTracker::add(const PcmBuffer& buffer) {
  std::lock_guard guard(pitchLock);
  samples.resize(buffer.frameLength());
  copyChannelAsFloat(buffer, 0, samples.data());
  windows.add(samples, buffer.format().sampleRateHz, pitches);
}

std::optional<double> PitchTracker::take() {
  std::lock_guard guard(pitchLock);
  auto median = upperMedian(pitches);
  pitches.clear();
  windows.clear();
  return median;
}

std::vector<float> PitchTracker::waitingSamples() const {
  std::lock_guard guard(pitchLock);
  return windows.waiting();
}

std::size_t PitchTracker::pitchCount() const {
  std::lock_guard guard(pitchLock);
  return pitches.size();
}

}  // namespace vozeraz

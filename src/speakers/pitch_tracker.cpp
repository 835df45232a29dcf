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
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void PitchTracker::add(const PcmBuffer& buffer) {
  const std::size_t frames = buffer.frameLength();
  std::lock_guard guard(pitchLock);
  const std::size_t start = pitchWindow.size();
  pitchWindow.resize(start + frames);
  copyChannelAsFloat(buffer, 0, pitchWindow.data() + start);
  const auto size = static_cast<std::size_t>(pitchWindowSize);
  std::size_t offset = 0;
  for (; pitchWindow.size() - offset >= size; offset += size) {
    if (auto pitch = estimatePitch(std::span(pitchWindow.data() + offset, size), buffer.format().sampleRateHz))
      pitches.push_back(*pitch);
  }
  pitchWindow.erase(pitchWindow.begin(), pitchWindow.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::optional<double> PitchTracker::take() {
  std::lock_guard guard(pitchLock);
  auto median = upperMedian(pitches);
  pitches.clear();
  pitchWindow.clear();
  return median;
}

std::vector<float> PitchTracker::waitingSamples() const {
  std::lock_guard guard(pitchLock);
  return pitchWindow;
}

std::size_t PitchTracker::pitchCount() const {
  std::lock_guard guard(pitchLock);
  return pitches.size();
}

}  // namespace vozeraz

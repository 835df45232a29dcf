#include "speakers/pitch_tracker.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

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
  const std::size_t stride = buffer.stride();
  std::lock_guard guard(pitchLock);
  const std::size_t start = pitchWindow.size();
  pitchWindow.resize(start + frames);
  float* out = pitchWindow.data() + start;
  switch (buffer.format().sampleType) {
    case SampleType::float32: {
      const float* in = buffer.channelData<float>(0);
      for (std::size_t f = 0; f < frames; ++f) out[f] = in[f * stride];
      break;
    }
    case SampleType::int16: {
      const auto* in = buffer.channelData<std::int16_t>(0);
      for (std::size_t f = 0; f < frames; ++f) out[f] = static_cast<float>(in[f * stride]) / 32768.0f;
      break;
    }
    case SampleType::int32: {
      const auto* in = buffer.channelData<std::int32_t>(0);
      for (std::size_t f = 0; f < frames; ++f)
        out[f] = static_cast<float>(static_cast<double>(in[f * stride]) / 2147483648.0);
      break;
    }
  }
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

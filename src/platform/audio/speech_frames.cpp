/*
 * Marks the frames of a recording that stand out from its own quiet, and turns their number into
 * seconds with the same rounded-down frame size that cut them.
 */
#include "platform/audio/speech_frames.hpp"

#include <algorithm>
#include <cmath>

namespace vozeraz {
namespace {

// The samples of one frame at a sample rate.
std::size_t samplesPerFrame(double sampleRateHz) {
  // Truncated to whole samples: 16000 Hz gives 160, 22050 Hz gives 220, and a rate below 100 Hz
  // gives 0.
  return static_cast<std::size_t>(sampleRateHz * std::chrono::duration<double>(speechFrameLength).count());
}

}  // namespace

std::vector<bool> speechFrames(std::span<const std::int16_t> samples, double sampleRateHz) {
  const std::size_t frame = samplesPerFrame(sampleRateHz);
  if (frame == 0) return {};
  std::vector<double> levels;  // each frame's RMS
  // A last piece shorter than a frame is not judged.
  for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
    double energy = 0;
    for (std::size_t i = start; i < start + frame; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    levels.push_back(std::sqrt(energy / static_cast<double>(frame)));
  }
  if (levels.empty()) return {};
  std::vector<double> sorted = levels;
  // Only this one element needs its sorted place: index 2 of 25 levels, the lowest of fewer than
  // ten.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 10), sorted.end());
  const double quiet = sorted[sorted.size() / 10];
  // A quiet of 20 gives 60; a quiet of 5 gives the floor, 32.768, rather than 15.
  const double threshold = std::max(3 * quiet, 32768.0 / 1000);  // -60 dBFS
  std::vector<bool> speech;
  speech.reserve(levels.size());
  for (const double level : levels) speech.push_back(level > threshold);
  return speech;
}

double speechSeconds(std::span<const std::int16_t> samples, double sampleRateHz) {
  const std::vector<bool> speech = speechFrames(samples, sampleRateHz);
  return static_cast<double>(std::count(speech.begin(), speech.end(), true) * samplesPerFrame(sampleRateHz)) / sampleRateHz;
}

}  // namespace vozeraz

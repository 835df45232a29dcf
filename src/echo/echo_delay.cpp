#include "echo/echo_delay.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace vozeraz {
namespace {

// The mean absolute sample of each `step` samples.
std::vector<double> envelope(std::span<const std::int16_t> samples, std::size_t step) {
  std::vector<double> levels(samples.size() / step);
  for (std::size_t b = 0; b < levels.size(); ++b) {
    double sum = 0;
    for (std::size_t i = 0; i < step; ++i) sum += std::abs(static_cast<int>(samples[b * step + i]));
    levels[b] = sum / static_cast<double>(step);
  }
  return levels;
}

// Far-end loudness below which there is nothing to echo: a mean absolute sample of about −60 dBFS.
constexpr double quietFarEnd = 30;

}  // namespace

std::optional<EchoDelay> estimateEchoDelay(std::span<const std::int16_t> near, std::span<const std::int16_t> far,
                                           double sampleRateHz, int minSamples, int maxSamples) {
  const auto step = static_cast<std::size_t>(std::max(1.0, sampleRateHz / 1000));
  const auto span = static_cast<std::size_t>(maxSamples - minSamples);
  if (near.size() < 50 * step || far.size() < near.size() + span) return std::nullopt;

  std::vector<double> nearLevels = envelope(near, step);
  const std::vector<double> farLevels = envelope(far, step);
  const std::size_t bins = nearLevels.size();
  double nearMean = 0, farTotal = 0;
  for (const double level : nearLevels) nearMean += level;
  for (const double level : farLevels) farTotal += level;
  if (farTotal / static_cast<double>(farLevels.size()) < quietFarEnd) return std::nullopt;
  nearMean /= static_cast<double>(bins);
  double nearEnergy = 0;
  for (double& level : nearLevels) {
    level -= nearMean;
    nearEnergy += level * level;
  }
  if (nearEnergy <= 0) return std::nullopt;

  // Lag L pairs near[i] with far[i + maxSamples − L]: the far window starts (maxSamples − L) / step
  // bins in. The near envelope has its mean removed, so the far window's mean drops out of the
  // product; its energy takes it off through running sums.
  std::vector<double> sum(farLevels.size() + 1, 0), squares(farLevels.size() + 1, 0);
  for (std::size_t b = 0; b < farLevels.size(); ++b) {
    sum[b + 1] = sum[b] + farLevels[b];
    squares[b + 1] = squares[b] + farLevels[b] * farLevels[b];
  }
  std::optional<EchoDelay> best;
  for (std::size_t start = 0; start * step <= span && start + bins <= farLevels.size(); ++start) {
    double product = 0;
    for (std::size_t b = 0; b < bins; ++b) product += nearLevels[b] * farLevels[start + b];
    const double mean = (sum[start + bins] - sum[start]) / static_cast<double>(bins);
    const double farEnergy = squares[start + bins] - squares[start] - static_cast<double>(bins) * mean * mean;
    if (farEnergy <= 1e-9) continue;
    const double correlation = product / std::sqrt(nearEnergy * farEnergy);
    if (!best || correlation > best->correlation)
      best = EchoDelay{maxSamples - static_cast<int>(start * step), correlation};
  }
  return best;
}

}  // namespace vozeraz

#include "speakers/pitch_estimator.hpp"

#include <cmath>
#include <cstddef>

namespace vozeraz {
namespace {

constexpr std::size_t shortestWindow = 513;
constexpr double upperLimitHz = 400.0;
constexpr double lowerLimitHz = 60.0;
constexpr double loudnessGate = 0.004;
constexpr double periodicityRatio = 0.3;

struct LagRange {
  std::int64_t minLag;
  std::int64_t maxLag;
};

// The lag bounds and the mean square, or nothing when the window is too short or too quiet.
std::optional<LagRange> prepare(std::span<const float> x, double rate, double& meanSquare) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (x.size() < shortestWindow) return std::nullopt;
  const auto minLag = static_cast<std::int64_t>(rate / upperLimitHz);
  const auto maxLag = std::min(n - 1, static_cast<std::int64_t>(rate / lowerLimitHz));
  if (maxLag <= minLag) return std::nullopt;
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v * v);
  meanSquare = sum / static_cast<double>(n);
  if (!(std::sqrt(meanSquare) > loudnessGate)) return std::nullopt;
  return LagRange{minLag, maxLag};
}

std::optional<double> decide(double bestValue, std::int64_t bestLag, double meanSquare, double rate) {
  if (bestLag >= 1 && bestValue > periodicityRatio * meanSquare) return rate / static_cast<double>(bestLag);
  return std::nullopt;
}

double meanProduct(const float* x, std::int64_t n, std::int64_t lag) {
  double sum = 0;
  for (std::int64_t i = 0; i < n - lag; ++i) sum += static_cast<double>(x[i] * x[i + lag]);
  return sum / static_cast<double>(n - lag);
}

constexpr int lanes = 16;  // lags summed side by side; each keeps its own accumulator and order

// The sums of `lanes` consecutive lags from `lag` over the indices they all share
// (i < n − lag − lanes + 1). Marked for AVX2 and a baseline clone; the products stay single
// precision and each lane adds in index order, so every clone gives the reference's bits.
__attribute__((target_clones("avx2", "default"))) void sharedSums(const float* x, std::int64_t count,
                                                                   std::int64_t lag, double* sums) {
  double acc[lanes] = {};
  for (std::int64_t i = 0; i < count; ++i) {
    const float xi = x[i];
    const float* y = x + i + lag;
    for (int k = 0; k < lanes; ++k) acc[k] += static_cast<double>(xi * y[k]);
  }
  for (int k = 0; k < lanes; ++k) sums[k] = acc[k];
}

}  // namespace

std::optional<double> estimatePitchReference(std::span<const float> window, double rate) {
  double meanSquare = 0;
  const auto range = prepare(window, rate, meanSquare);
  if (!range) return std::nullopt;
  const auto n = static_cast<std::int64_t>(window.size());
  double bestValue = 0.0;
  std::int64_t bestLag = 0;
  for (std::int64_t lag = range->minLag; lag <= range->maxLag; ++lag) {
    const double r = meanProduct(window.data(), n, lag);
    if (r > bestValue) {
      bestValue = r;
      bestLag = lag;
    }
  }
  return decide(bestValue, bestLag, meanSquare, rate);
}

std::optional<double> estimatePitch(std::span<const float> window, double rate) {
  double meanSquare = 0;
  const auto range = prepare(window, rate, meanSquare);
  if (!range) return std::nullopt;
  const float* x = window.data();
  const auto n = static_cast<std::int64_t>(window.size());
  double bestValue = 0.0;
  std::int64_t bestLag = 0;
  auto consider = [&](double r, std::int64_t lag) {
    if (r > bestValue) {
      bestValue = r;
      bestLag = lag;
    }
  };
  std::int64_t lag = range->minLag;
  for (; lag + lanes - 1 <= range->maxLag; lag += lanes) {
    // Indices below `shared` exist for all lanes; each lane then finishes its own tail in order.
    const std::int64_t shared = n - (lag + lanes - 1);
    double sums[lanes];
    sharedSums(x, shared, lag, sums);
    for (int k = 0; k < lanes; ++k) {
      const std::int64_t lagK = lag + k;
      double sum = sums[k];
      for (std::int64_t i = shared; i < n - lagK; ++i) sum += static_cast<double>(x[i] * x[i + lagK]);
      consider(sum / static_cast<double>(n - lagK), lagK);
    }
  }
  for (; lag <= range->maxLag; ++lag) consider(meanProduct(x, n, lag), lag);
  return decide(bestValue, bestLag, meanSquare, rate);
}

}  // namespace vozeraz

#include "speakers/speaker_book.hpp"

#include <cmath>

#include "speakers/pitch_estimator.hpp"

namespace vozeraz {
std::string SpeakerBook::label(std::optional<double> pitchHz) {
  mainExecutor_.check();
  last_ = speakerFor(pitchHz);
  return "speaker " + std::to_string(last_ + 1);
}

std::size_t SpeakerBook::speakerFor(std::optional<double> pitchHz) {
  if (!pitchHz || !std::isfinite(*pitchHz)) return last_;
  const double p = *pitchHz;
  const auto nearestInHz = [&] {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < centroids_.size(); ++i)
      if (std::abs(centroids_[i] - p) < std::abs(centroids_[nearest] - p)) nearest = i;
    return nearest;
  };
  if (!(p > lowestPitchHz && p < highestPitchHz)) return nearestInHz();

  std::optional<std::size_t> match;
  double matchDistance = 0;
  for (std::size_t i = 0; i < centroids_.size(); ++i) {
    const double d = std::abs(centroids_[i] - p) / centroids_[i];
    if (d < tolerance_ && (!match || d < matchDistance)) {
      match = i;
      matchDistance = d;
    }
  }
  if (match) {
    centroids_[*match] = p * 0.2 + centroids_[*match] * 0.8;
    return *match;
  }
  if (centroids_.size() >= maximum_) return nearestInHz();
  centroids_.push_back(p);
  return centroids_.size() - 1;
}

}  // namespace vozeraz

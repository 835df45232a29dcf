#include "speakers/speaker_book.hpp"

#include <cmath>

#include "speakers/pitch_estimator.hpp"

namespace vozeraz {
namespace {
std::string speakerNumbered(std::size_t index) { return "speaker " + std::to_string(index + 1); }
}  // namespace

std::string SpeakerBook::label(std::optional<double> pitchHz) {
  mainExecutor_.check();
  if (!pitchHz || !(*pitchHz > lowestPitchHz && *pitchHz < highestPitchHz))
    return centroids_.empty() ? "speaker" : speakerNumbered(centroids_.size() - 1);
  const double p = *pitchHz;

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
    return speakerNumbered(*match);
  }
  if (centroids_.size() >= maximum_) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < centroids_.size(); ++i)
      if (std::abs(centroids_[i] - p) < std::abs(centroids_[nearest] - p)) nearest = i;
    return speakerNumbered(nearest);
  }
  centroids_.push_back(p);
  return speakerNumbered(centroids_.size() - 1);
}

}  // namespace vozeraz

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/thread_confinement.hpp"

namespace vozeraz {

// The session's remote speakers, told apart by pitch: one running centroid per speaker, numbered
// in the order voices were first heard, at most `maximum` of them. Confined to the main
// executor: the idle task and the teardown call it one at a time, so it needs no lock.
class SpeakerBook {
 public:
  // "speaker N" for the pitch (Hz). A pitch within 14 % of a centroid (relative to the centroid)
  // names the nearest such speaker and moves its centroid a fifth of the way toward it; otherwise
  // it creates a speaker, or in a full book names the one nearest in Hz without moving it. A
  // pitch outside the voice range (lowestPitchHz to highestPitchHz, exclusive) changes nothing
  // and names the speaker nearest in Hz; no pitch at all (a segment too short or unvoiced)
  // names the speaker of the segment before. Either is "speaker 1" while the book is empty.
  std::string label(std::optional<double> pitchHz);

  const std::vector<double>& centroids() const { return centroids_; }

 private:
  std::size_t speakerFor(std::optional<double> pitchHz);  // an index into centroids_, or 0

  ThreadConfinement mainExecutor_;
  std::vector<double> centroids_;
  std::size_t last_ = 0;  // the speaker the last label named
  double tolerance_ = 0.14;
  std::size_t maximum_ = 4;
};

}  // namespace vozeraz

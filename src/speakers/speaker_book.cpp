/*
 * Gives a segment's voice a stable speaker number. label() finds an index, remembers it in last_
 * for a later segment without a usable pitch, and adds one for display. A segment with enough
 * voiced frames is compared by signature and pitch, a shorter one by pitch alone; either way a
 * match updates the speaker, and a miss adds one until maximum_ is reached. Indexes stay valid
 * because speakers_ only grows.
 */
#include "speakers/speaker_book.hpp"

#include <cmath>
#include <limits>

#include "speakers/pitch_estimator.hpp"

namespace vozeraz {
namespace {

// A fifth of the way toward each new segment's pitch.
double movedToward(double pitchHz, double segmentHz) { return segmentHz * 0.2 + pitchHz * 0.8; }

}  // namespace

std::string SpeakerBook::label(const SegmentVoice& voice) {
  mainExecutor_.check();
  last_ = speakerFor(voice);
  return "speaker " + std::to_string(last_ + 1);
}

std::vector<double> SpeakerBook::centroids() const {
  std::vector<double> pitches;
  for (const Speaker& speaker : speakers_) pitches.push_back(speaker.pitchHz);
  return pitches;
}

std::size_t SpeakerBook::speakerFor(const SegmentVoice& voice) {
  if (!voice.pitchHz || !std::isfinite(*voice.pitchHz)) return last_;
  const double p = *voice.pitchHz;
  if (!(p > lowestPitchHz && p < highestPitchHz)) return nearestInHz(p);
  if (voice.signature.frames < reliableFrames) return byPitch(p);

  std::optional<std::size_t> nearest;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < speakers_.size(); ++i) {
    if (!speakers_[i].signature.frames) continue;
    // At twice a speaker's pitch the log ratio is 0.693 and its square 0.48, which alone exceeds
    // the default match distance of 0.25. Squaring treats higher and lower pitches alike.
    const double pitchRatio = std::log(p / speakers_[i].pitchHz);
    const double d = voiceDistance(voice.signature, speakers_[i].signature) + pitchRatio * pitchRatio;
    if (d < nearestDistance) {
      nearest = i;
      nearestDistance = d;
    }
  }
  std::optional<std::size_t> chosen;
  if (nearest && nearestDistance < matchDistance_) chosen = nearest;
  else chosen = withinPitchTolerance(p, [](const Speaker& speaker) { return speaker.signature.frames == 0; });
  if (chosen) {
    speakers_[*chosen].signature.merge(voice.signature);
    speakers_[*chosen].pitchHz = movedToward(speakers_[*chosen].pitchHz, p);
    return *chosen;
  }
  // nearest is empty here when every speaker is known only by pitch, and then the distance in Hz
  // decides.
  if (speakers_.size() >= maximum_) return nearest.value_or(nearestInHz(p));
  speakers_.push_back({p, voice.signature});
  return speakers_.size() - 1;
}

std::size_t SpeakerBook::byPitch(double pitchHz) {
  if (auto match = withinPitchTolerance(pitchHz, [](const Speaker&) { return true; })) {
    speakers_[*match].pitchHz = movedToward(speakers_[*match].pitchHz, pitchHz);
    return *match;
  }
  if (speakers_.size() >= maximum_) return nearestInHz(pitchHz);
  speakers_.push_back({pitchHz, {}});
  return speakers_.size() - 1;
}

std::size_t SpeakerBook::nearestInHz(double pitchHz) const {
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < speakers_.size(); ++i)
    if (std::abs(speakers_[i].pitchHz - pitchHz) < std::abs(speakers_[nearest].pitchHz - pitchHz)) nearest = i;
  return nearest;
}

std::optional<std::size_t> SpeakerBook::withinPitchTolerance(
    double pitchHz, const std::function<bool(const Speaker&)>& eligible) const {
  std::optional<std::size_t> match;
  double matchDistance = 0;
  for (std::size_t i = 0; i < speakers_.size(); ++i) {
    if (!eligible(speakers_[i])) continue;
    // Dividing by the speaker's pitch makes the test lopsided: 175 Hz matches a speaker at 200
    // (0.125), but 200 Hz misses one at 175 (0.143).
    const double d = std::abs(speakers_[i].pitchHz - pitchHz) / speakers_[i].pitchHz;
    if (d < tolerance_ && (!match || d < matchDistance)) {
      match = i;
      matchDistance = d;
    }
  }
  return match;
}

}  // namespace vozeraz

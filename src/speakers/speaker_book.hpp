#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/thread_confinement.hpp"
#include "speakers/voice_signature.hpp"

namespace vozeraz {

// What a segment of the remote side tells of its voice: its median pitch (Hz; nothing when too
// short or unvoiced) and the signature of its voiced frames.
struct SegmentVoice {
  std::optional<double> pitchHz;
  VoiceSignature signature;
};

// The session's remote speakers, at most `maximum` of them, numbered in the order voices were
// first heard. Each is a running pitch and, once a segment of theirs was long enough, a voice
// signature that grows with each of their segments. Confined to the main executor: the idle task
// and the teardown call it one at a time, so it needs no lock.
class SpeakerBook {
 public:
  // Chosen on the tune set of bench/voice_bench (8 flite and espeak-ng voices, 12 sentences
  // each): one voice's sentences lie a median 0.08 apart (95th percentile 0.15, at most 0.25),
  // distinct voices a median 0.86 (5th percentile 0.24; 0.07 at least, for two espeak-ng
  // variants of one voice). Turns of two-voice calls under their voice's label: 95.8 % at 0.15,
  // 98.4 % at 0.2 and 0.25, 97.5 % from 0.3; of the two at their best, the one that splits a
  // voice less readily.
  static constexpr double defaultMatchDistance = 0.25;

  // `matchDistance`: the distance below which a segment is a known speaker's (benchmarks vary it).
  explicit SpeakerBook(double matchDistance = defaultMatchDistance) : matchDistance_(matchDistance) {}

  // Signatures of fewer voiced frames than this (1 s at CepstralFrontEnd::hopSeconds) are not trusted: such a segment is labelled
  // by pitch alone.
  static constexpr std::size_t reliableFrames = 100;

  // "speaker N" for the segment.
  //
  // By signature, when the segment's is reliable and its pitch in the voice range: its distance
  // to each speaker with a signature, plus the squared log ratio of their pitches (pitch tells
  // voices apart where spectra are close), names the nearest speaker when below
  // the match distance, whose signature then takes in the segment's and whose pitch moves a fifth of
  // the way toward it. Else the speaker known only by pitch that lies nearest within 14 % takes
  // the signature on;
  // else a new speaker is created, or in a full book the nearest by that distance is named
  // without change.
  //
  // By pitch alone otherwise: a pitch within 14 % of a speaker's (relative to the speaker's) names
  // the nearest such speaker and moves its pitch a fifth of the way toward it; otherwise it creates
  // a speaker, or in a full book names the one nearest in Hz without moving it. A pitch outside
  // the voice range (lowestPitchHz to highestPitchHz, exclusive) changes nothing and names the
  // speaker nearest in Hz; no pitch at all (a segment too short or unvoiced) names the speaker of
  // the segment before. Either is "speaker 1" while the book is empty.
  std::string label(const SegmentVoice& voice);
  std::string label(std::optional<double> pitchHz) { return label(SegmentVoice{pitchHz, {}}); }

  // Each speaker's running pitch, in the order of their numbers.
  std::vector<double> centroids() const;

 private:
  struct Speaker {
    double pitchHz;
    VoiceSignature signature;  // no frames while known only by pitch
  };

  std::size_t speakerFor(const SegmentVoice& voice);  // an index into speakers_, or 0
  std::size_t byPitch(double pitchHz);
  std::size_t nearestInHz(double pitchHz) const;
  // The eligible speaker nearest in pitch within the tolerance (relative to the speaker's pitch).
  std::optional<std::size_t> withinPitchTolerance(double pitchHz,
                                                  const std::function<bool(const Speaker&)>& eligible) const;

  ThreadConfinement mainExecutor_;
  std::vector<Speaker> speakers_;
  std::size_t last_ = 0;  // the speaker the last label named
  double matchDistance_;
  double tolerance_ = 0.14;
  std::size_t maximum_ = 4;
};

}  // namespace vozeraz

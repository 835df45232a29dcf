#include "speakers/signature_tracker.hpp"

#include <algorithm>
#include <cmath>

#include "platform/audio/sample_scaling.hpp"

namespace vozeraz {
namespace {

constexpr int voicedRangeDb = 30;
constexpr int quietestVoiceDb = -60;

}  // namespace

void VoicedFrames::add(const CepstralFrontEnd::Frame& frame) {
  // Samples that are not numbers (a damaged float recording) make frames that are not: they say
  // nothing of a voice, and one would make every distance to the signature undefined.
  if (!std::isfinite(frame.loudnessDb) ||
      !std::all_of(frame.cepstra.begin(), frame.cepstra.end(), [](double c) { return std::isfinite(c); }))
    return;
  const double bin = std::floor(frame.loudnessDb) - quietestDb;
  bins_[static_cast<std::size_t>(std::clamp(bin, 0.0, static_cast<double>(bins_.size() - 1)))].add(frame.cepstra);
}

VoiceSignature VoicedFrames::signature() const {
  std::size_t total = 0;
  for (const VoiceSignature& bin : bins_) total += bin.frames;
  VoiceSignature voiced;
  if (total == 0) return voiced;
  const std::size_t rank = (total - 1) * 95 / 100;  // of the 95th percentile, counting from the quietest
  std::size_t loud = 0;
  for (std::size_t below = 0; loud < bins_.size(); ++loud) {
    below += bins_[loud].frames;
    if (below > rank) break;
  }
  const int gate = std::max(quietestVoiceDb - quietestDb, static_cast<int>(loud) - voicedRangeDb);
  for (std::size_t i = static_cast<std::size_t>(gate); i < bins_.size(); ++i) voiced.merge(bins_[i]);
  return voiced;
}

void SignatureTracker::add(const PcmBuffer& buffer) {
  std::lock_guard guard(signatureLock);
  if (!frontEnd || frontEndRateHz != buffer.format().sampleRateHz) {
    frontEnd.emplace(buffer.format().sampleRateHz);
    frontEndRateHz = buffer.format().sampleRateHz;
    frames.clear();  // cepstra of another rate's bands are not comparable
  }
  samples.resize(buffer.frameLength());
  copyChannelAsFloat(buffer, 0, samples.data());
  frontEnd->add(samples, [this](const CepstralFrontEnd::Frame& frame) { frames.add(frame); });
}

VoiceSignature SignatureTracker::take() {
  std::lock_guard guard(signatureLock);
  VoiceSignature signature = frames.signature();
  frames.clear();
  if (frontEnd) frontEnd->reset();
  return signature;
}

}  // namespace vozeraz

#include "speakers/signature_tracker.hpp"

#include <algorithm>

#include "platform/audio/sample_scaling.hpp"

namespace vozeraz {
namespace {

constexpr double voicedRangeDb = 30.0;
constexpr double quietestVoiceDb = -60.0;

}  // namespace

VoiceSignature signatureOfVoicedFrames(const std::vector<CepstralFrontEnd::Frame>& frames) {
  VoiceSignature signature;
  if (frames.empty()) return signature;
  std::vector<double> loudness;
  loudness.reserve(frames.size());
  for (const auto& frame : frames) loudness.push_back(frame.loudnessDb);
  const auto loud = loudness.begin() + static_cast<std::ptrdiff_t>((loudness.size() - 1) * 95 / 100);
  std::nth_element(loudness.begin(), loud, loudness.end());
  const double gate = std::max(quietestVoiceDb, *loud - voicedRangeDb);
  for (const auto& frame : frames)
    if (frame.loudnessDb >= gate) signature.add(frame.cepstra);
  return signature;
}

void SignatureTracker::add(const PcmBuffer& buffer) {
  std::lock_guard guard(signatureLock);
  if (!frontEnd || frontEndRateHz != buffer.format().sampleRateHz) {
    frontEnd.emplace(buffer.format().sampleRateHz);
    frontEndRateHz = buffer.format().sampleRateHz;
  }
  samples.resize(buffer.frameLength());
  copyChannelAsFloat(buffer, 0, samples.data());
  frontEnd->add(samples, [this](const CepstralFrontEnd::Frame& frame) { frames.push_back(frame); });
}

VoiceSignature SignatureTracker::take() {
  std::lock_guard guard(signatureLock);
  VoiceSignature signature = signatureOfVoicedFrames(frames);
  frames.clear();
  if (frontEnd) frontEnd->reset();
  return signature;
}

}  // namespace vozeraz

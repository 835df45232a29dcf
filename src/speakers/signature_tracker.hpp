#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/pcm_buffer.hpp"
#include "speakers/cepstral_front_end.hpp"
#include "speakers/voice_signature.hpp"

namespace vozeraz {

// A channel's voice signature since the last take(): the cepstra of its loud frames. add() runs
// on the channel's thread, take() on the main executor; `signatureLock` serialises them and is
// never held across anything else.
class SignatureTracker {
 public:
  // Appends the buffer's first channel, scaled as PitchTracker scales it.
  void add(const PcmBuffer& buffer);

  // The signature of the frames since the last take that carry voice: those within 30 dB of
  // the loudest (its 95th percentile) and above −60 dBFS; pauses and breath between words would
  // otherwise make every voice look alike. Empties the frames.
  VoiceSignature take();

 private:
  std::mutex signatureLock;
  std::optional<CepstralFrontEnd> frontEnd;  // made for the first buffer's rate
  double frontEndRateHz = 0;
  std::vector<CepstralFrontEnd::Frame> frames;
  std::vector<float> samples;  // the buffer as floats, kept to spare an allocation per add()
};

// The signature of `frames` by the rule of take().
VoiceSignature signatureOfVoicedFrames(const std::vector<CepstralFrontEnd::Frame>& frames);

}  // namespace vozeraz

#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/pcm_buffer.hpp"
#include "speakers/cepstral_front_end.hpp"
#include "speakers/voice_signature.hpp"

namespace vozeraz {

// The frames a signature is made of, in constant memory however long the segment (a remote side
// that never pauses, or a session whose only label comes at its end): binned by loudness, 1 dB
// per bin from −120 dB to 0 dB, each bin the signature of its frames. One thread at a time.
class VoicedFrames {
 public:
  // Frames that are not numbers are left out.
  void add(const CepstralFrontEnd::Frame& frame);

  // The signature of the frames that carry voice: those within 30 dB of the loud ones (from the
  // lower edge of the 1 dB bin that holds their 95th percentile) and at −60 dBFS or above. Pauses and breath between words
  // would otherwise make every voice look alike.
  VoiceSignature signature() const;

  void clear() { bins_.fill({}); }

 private:
  static constexpr int quietestDb = -120;
  std::array<VoiceSignature, 121> bins_{};  // bin i: loudness from quietestDb + i dB
};

// A channel's voice signature since the last take(). add() runs on the channel's thread, take()
// on the main executor; `signatureLock` serialises them and is never held across anything else.
class SignatureTracker {
 public:
  // Appends the buffer's first channel, scaled as PitchTracker scales it.
  void add(const PcmBuffer& buffer);

  // The signature of the voiced frames since the last take (see VoicedFrames); empties them.
  VoiceSignature take();

 private:
  std::mutex signatureLock;
  std::optional<CepstralFrontEnd> frontEnd;  // made for the first buffer's rate
  double frontEndRateHz = 0;
  VoicedFrames frames;
  std::vector<float> samples;  // the buffer as floats, kept to spare an allocation per add()
};

}  // namespace vozeraz

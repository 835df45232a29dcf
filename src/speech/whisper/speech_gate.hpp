#pragma once

#include <cstddef>
#include <span>

namespace vozeraz {

// Tells speech from quiet in 10 ms frames by loudness: a frame is speech when it stands well
// above the noise floor the gate follows (down at once, up slowly, so that speech does not
// raise it) and above a level no voice is quieter than. A Whisper model writes words on
// silence (its "Thank you."), so only what the gate hears as speech reaches it. One thread.
class SpeechGate {
 public:
  static constexpr std::size_t frameSamples = 160;  // 10 ms at 16 kHz

  // Whether the next frame of `frameSamples` samples is speech.
  bool isSpeech(std::span<const float> frame);

 private:
  double floorDb_ = -50;  // the noise floor, in dB of full scale
};

}  // namespace vozeraz

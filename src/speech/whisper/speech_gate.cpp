#include "speech/whisper/speech_gate.hpp"

#include <algorithm>
#include <cmath>

namespace vozeraz {
namespace {

constexpr double aboveFloorDb = 12;        // speech stands this far over the noise floor
constexpr double quietestSpeechDb = -55;   // and is never quieter than this
// The floor rises 3 dB a second over quiet, so that a louder room is learned in seconds, and a
// tenth of that over speech, so that a steady noise taken for speech is learned in the end too.
constexpr double floorRisePerFrameDb = 0.03;
constexpr double floorRiseInSpeechDb = 0.003;
constexpr double quietestFloorDb = -80;

}  // namespace

bool SpeechGate::isSpeech(std::span<const float> frame) {
  double energy = 0;
  for (const float sample : frame) energy += static_cast<double>(sample) * sample;
  const double db = 10 * std::log10(energy / static_cast<double>(std::max<std::size_t>(frame.size(), 1)) + 1e-12);
  const bool speech = db > std::max(floorDb_ + aboveFloorDb, quietestSpeechDb);
  floorDb_ = db < floorDb_ ? std::max(db, quietestFloorDb) : floorDb_ + (speech ? floorRiseInSpeechDb : floorRisePerFrameDb);
  return speech;
}

}  // namespace vozeraz

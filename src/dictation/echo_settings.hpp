#pragma once

#include <limits>

#include "echo/echo_canceller.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// The echo canceller's settings for recognisers of `speech`. At a call's start the gate lets the
// user's voice through by the low band, where the residue of the echo is quieter than the user's
// but not always than what PocketSphinx hears words in (bench/echo_bench, its tuning set, remote
// words written under "you" at a call's start: 43 without it, 52 with it, and about as many of the
// user's words lost, 98 and 96 errors).
inline EchoCanceller::Settings echoSettingsFor(SpeechService& speech) {
  EchoCanceller::Settings settings;
  if (speech.hearsWordsInEchoResidue()) settings.lowBandDecibels = std::numeric_limits<double>::quiet_NaN();
  return settings;
}

}  // namespace vozeraz

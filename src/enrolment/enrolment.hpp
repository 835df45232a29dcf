#pragma once

#include <optional>
#include <string>

#include "capture/audio_system.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// `vozeraz --enroll DIR [LOCALE]`: adapt the speech model to the user's voice from the
// recordings in DIR.
struct EnrolmentOptions {
  std::string folder;
  std::optional<std::string> preferredLocale;
};

// `vozeraz --enroll DIR [LOCALE]`: adapts the locale's model to the user's voice from the
// recordings in DIR (NAME.wav, or any format libsndfile reads, each with NAME.txt holding what
// was said) and writes the voice profile. When DIR is missing or empty, the user records our
// prompt sentences into it first (see recordPrompts), with `speech` and `audio`. Writes
// "PROGRESS <step> <done>/<total>" lines, then "ENROLLED <n> recordings, <seconds> s of speech";
// a recording that cannot be used is an ERROR line naming it and is left out. Returns the exit status: 0 when enrolled, 1 when nothing
// usable remains or the adaptation fails (after an ERROR line).
// The engine's VoiceLearning does the learning; one without it cannot enrol.
int runEnrolment(const EnrolmentOptions& options, SpeechService& speech, AudioSystem& audio);

}  // namespace vozeraz

#pragma once

#include <filesystem>
#include <span>

#include "capture/audio_system.hpp"
#include "platform/locale/locale.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Our prompt sentences, written for this project: between them most of English's sounds, in
// common words the dictionary has.
std::span<const char* const> enrolmentPrompts();

// Interactive enrolment: for each of our prompt sentences writes "PROMPT <i>/<n> <sentence>",
// records the default microphone until the speech ends, saves the recording and its text into
// `folder` (pNN.wav, pNN.txt, so that a later run can adapt again) and writes "HEARD <what the
// stock model heard>". "stop" on standard input, or its end, ends the recording early. Returns
// the number of recordings saved; throws Failure when the microphone cannot be captured or
// the folder cannot be written. Main thread; capture and decoding run on their own threads.
int recordPrompts(const std::filesystem::path& folder, const Locale& locale, SpeechService& speech,
                  AudioSystem& audio);

}  // namespace vozeraz

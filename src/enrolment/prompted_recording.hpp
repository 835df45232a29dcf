#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "capture/audio_system.hpp"
#include "platform/locale/locale.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {

// Our prompt sentences, written for this project: between them most of English's sounds, in
// common words the dictionary has.
std::span<const char* const> enrolmentPrompts();

// Whether the last `quiet` of a recording (mono 16-bit) holds no speech: fewer than a tenth of its
// 10 ms frames are loud enough for speech (see VoiceAdaptation::speechFrames). False when the
// recording is shorter than `quiet`.
bool endsInQuiet(std::span<const std::int16_t> samples, double sampleRateHz, std::chrono::milliseconds quiet);

// The index of the prompt a prompted enrolment into `folder` starts at: 0 for a missing or empty
// folder, the one after the last recorded for a folder of our prompted recordings that a stopped
// enrolment left (pNN.wav, pNN.txt); nothing when the folder holds other recordings (the user's
// own) or every prompt was recorded.
std::optional<int> nextPrompt(const std::filesystem::path& folder);

// Interactive enrolment: for each of our prompt sentences from `first` on writes
// "PROMPT <i>/<n> <sentence>", records the default microphone until the speech ends, saves the
// recording and its text into `folder` (pNN.wav, pNN.txt, so that a later run can adapt again or
// go on) and writes "HEARD <what the stock model heard>". A recording cut short (by "stop", or
// speech longer than a sentence takes) is not saved; after one that ran too long the next
// prompt waits for the speech to end. "stop" on standard input, or its end, ends the recording
// early. Returns the number of recordings saved; throws Failure when the model's language has
// no prompt sentences (English only), the microphone cannot be captured or the folder cannot be
// written. Main thread; capture and decoding run on their own threads.
int recordPrompts(const std::filesystem::path& folder, int first, const Locale& locale, SpeechService& speech,
                  AudioSystem& audio);

}  // namespace vozeraz

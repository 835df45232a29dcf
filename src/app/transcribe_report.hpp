#pragma once

#include "app/command_line.hpp"

namespace vozeraz {

// `vozeraz --transcribe FILE [LOCALE]`: reads a recording of any format and rate libsndfile
// reads, transcribes it with the Whisper model `--model` names (a folder of its files, or a hub
// name found in the Hugging Face cache, else downloaded into it) in the locale's language, and
// writes one "SEGMENT " line per segment of speech the model's timestamps bound, in order;
// returns 0. An unreadable or damaged recording, a model that
// cannot be had or used, or a stop signal is one ERROR line and status 1.
int reportTranscription(const TranscribeEntry& entry);

}  // namespace vozeraz

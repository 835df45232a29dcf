#pragma once

#include <filesystem>

#include "speech/sphinx/model_catalog.hpp"

namespace vozeraz {

// The folder of the user's voice profile for a model: $XDG_DATA_HOME/vozeraz/voices/<the model
// folder's name> (~/.local/share/vozeraz/voices/en-us). Enrolment writes it as a complete
// acoustic model folder; the recognisers of the user's voice load it in place of the model's own.
// Deleting it forgets the voice. Empty when neither XDG_DATA_HOME nor HOME is set.
std::filesystem::path voiceProfileFolder(const SpeechModel& model);

}  // namespace vozeraz

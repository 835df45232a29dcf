#pragma once

#include <filesystem>

#include "speech/sphinx/model_catalog.hpp"

namespace vozeraz {

// The folder of the user's voice profile for a model: $XDG_DATA_HOME/vozeraz/voices/<the model
// folder's name> (~/.local/share/vozeraz/voices/en-us). Enrolment writes it as a complete
// acoustic model folder; the recognisers of the user's voice load it in place of the model's own.
// Deleting it forgets the voice. Empty when neither XDG_DATA_HOME nor HOME is set.
std::filesystem::path voiceProfileFolder(const SpeechModel& model);

// Whether `profile` has loaded whole since its files last changed (their names, sizes and
// modification times as rememberLoaded found them), so that it needs no trial load in a child
// process (loadEndsTheProcess) before the session loads it.
bool loadedAsItIs(const std::filesystem::path& profile);

// Records that `profile`, as its files are now, loaded whole: a file readable by the user alone
// inside it. Where it cannot be written, the next session tries the profile again.
void rememberLoaded(const std::filesystem::path& profile);

}  // namespace vozeraz

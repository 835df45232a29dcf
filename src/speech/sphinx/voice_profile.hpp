#pragma once

#include <filesystem>

#include "speech/sphinx/model_catalog.hpp"

namespace vozeraz {

// The folder of the user's voice profile for a model: $XDG_DATA_HOME/vozeraz/voices/<the model
// folder's name> (~/.local/share/vozeraz/voices/en-us). Enrolment writes it as a complete
// acoustic model folder; the recognisers of the user's voice load it in place of the model's own.
// Sessions keep in it what they learned of the voice (learnedTransformName), for the model the
// recogniser loaded: the profile's, or the stock one where there is none. Enrolment makes the
// folder anew, so that what was learned on an earlier model goes with it. Deleting the folder
// forgets the voice. Empty when neither XDG_DATA_HOME nor HOME is set.
std::filesystem::path voiceProfileFolder(const SpeechModel& model);

// The files of the profile that keep what sessions learned: a transform of the model's means, and
// the acousticModelFingerprint() of the model it was learned on.
constexpr const char* learnedTransformName = "mllr_matrix";
constexpr const char* learnedModelName = "mllr_matrix.model";

// Whether `profile` holds an acoustic model of enrolment's, whole or damaged: a file other than
// what sessions learned and the record of its last load.
bool holdsAcousticModel(const std::filesystem::path& profile);

// The files of the acoustic model in `folder` (what sessions learned and the record of the last
// load left out), each with its size and modification time: it changes when the model does.
// Empty when the folder cannot be read.
std::string acousticModelFingerprint(const std::filesystem::path& folder);

// Whether `profile` has loaded whole since its files last changed (their names, sizes and
// modification times as rememberLoaded found them), so that it needs no trial load in a child
// process (loadEndsTheProcess) before the session loads it.
bool loadedAsItIs(const std::filesystem::path& profile);

// Records that `profile`, as its files are now, loaded whole: a file readable by the user alone
// inside it. Where it cannot be written, the next session tries the profile again.
void rememberLoaded(const std::filesystem::path& profile);

}  // namespace vozeraz

#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#if VOZERAZ_WITH_WHISPER
#include "speech/whisper/whisper_model.hpp"
#endif

namespace vozeraz {

// The name of the embedded recogniser, which needs no download.
inline constexpr const char* embeddedModel = "pocketsphinx";
// The model of sessions and --transcribe when none is named: chosen by measurement, the most
// accurate Whisper model whose two live channels keep ahead of real time on two cores; a build
// without the Whisper engine has the embedded one.
#if VOZERAZ_WITH_WHISPER
inline constexpr const char* defaultModel = "openai/whisper-base";
#else
inline constexpr const char* defaultModel = embeddedModel;
#endif

// The model a dictation session uses: `named` (--model), else $VOZERAZ_MODEL, else the default.
std::string chosenModel(const std::string& named);

// The model of --transcribe: `named`, else the default. $VOZERAZ_MODEL is for sessions: it may
// name pocketsphinx, which does not transcribe recordings.
std::string transcriptionModel(const std::string& named);

// Whether a model's name is a folder, not a hub name (OWNER/NAME): absolute, relative to here or
// the home, or of other than two parts.
bool isModelFolder(const std::string& name);

// The folder holding the Whisper model `name`: the folder itself, or the hub model's snapshot in
// the Hugging Face cache, downloaded into it when missing (the line "PARTIAL downloading language
// model…" first, progress on standard error). Throws Failure (ModelUnavailable for a model that
// cannot be had) with a description that says why and what to do.
std::filesystem::path whisperModelFolder(const std::string& name, const std::stop_token& stop = {});

#if VOZERAZ_WITH_WHISPER
// How the Whisper engine holds its weights: $VOZERAZ_WEIGHTS, "int8" (the default) or "f32" (the
// model's own numbers, slower). Throws Failure for another value.
WeightForm chosenWeightForm();

// Says on standard error, under VOZERAZ_DEBUG, that the model's int8 weights could not be kept
// beside it (they are then made again at every start) and why.
void reportWeightStore(const WhisperModel& model);
#endif

}  // namespace vozeraz

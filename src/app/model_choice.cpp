/*
 * Settles which model a run uses and how its weights are held, and turns a model's name into a
 * folder on disk. A name passed in wins over the default, with the environment in between for
 * sessions; isModelFolder then decides whether whisperModelFolder takes the name as a path or
 * fetches it from the hub. Unusable names and settings are thrown as failures for the caller to
 * report.
 */
#include "app/model_choice.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#if VOZERAZ_WITH_WHISPER
#include "models/hub_cache.hpp"
#include "models/hub_download.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "speech/whisper/whisper_speech_service.hpp"
#endif

namespace vozeraz {

std::string chosenModel(const std::string& named) {
  if (!named.empty()) return named;
  const char* environment = std::getenv("VOZERAZ_MODEL");
  // A variable set to nothing counts as unset, so VOZERAZ_MODEL= still gives defaultModel.
  return environment && *environment ? environment : defaultModel;
}

std::string transcriptionModel(const std::string& named) { return named.empty() ? defaultModel : named; }

bool isModelFolder(const std::string& name) {
  // The empty test comes first because front() needs a character. Exactly one slash marks a hub
  // name: openai/whisper-base is one, while models/en/base (two slashes) and pocketsphinx (none)
  // count as folders.
  return name.empty() || name.front() == '/' || name.front() == '.' || name.front() == '~' ||
         std::count(name.begin(), name.end(), '/') != 1;
}

#if VOZERAZ_WITH_WHISPER
WeightForm chosenWeightForm() {
  const char* environment = std::getenv("VOZERAZ_WEIGHTS");
  const std::string form = environment ? environment : "";
  if (form.empty() || form == "int8") return WeightForm::int8;
  if (form == "f32") return WeightForm::f32;
  throw Failure("VOZERAZ_WEIGHTS is \"" + form + "\": it takes int8 or f32");
}

void reportWeightStore(const WhisperModel& model) {
  if (!model.storeProblem().empty())
    debugLine("weights", "int8 weights made in memory, not kept beside the model: " + model.storeProblem());
}

std::filesystem::path whisperModelFolder(const std::string& name, const std::stop_token& stop) {
  if (isModelFolder(name)) {
    std::error_code error;
    if (!std::filesystem::is_directory(name, error)) throw ModelUnavailable("there is no folder " + name);
    return name;
  }
  return fetchModel(
      HubCache(), name, whisperModelFiles(), HubSettings::fromEnvironment(),
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, stop,
      [&name] { emitDownloading(name); });
}
#endif

}  // namespace vozeraz

#include "app/transcribe_report.hpp"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/recording_reader.hpp"
#include "models/hub_cache.hpp"
#include "models/hub_download.hpp"
#include "platform/locale/locale.hpp"
#include "platform/process/stop_signals.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "speech/locale_resolution.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

namespace vozeraz {
namespace {

// What the engine reads of a model's folder.
const std::vector<std::string> whisperModelFiles{"model.safetensors", "config.json", "generation_config.json",
                                                 "vocab.json", "added_tokens.json"};

// The text protocol's ERROR line and status 1: --transcribe writes no JSON.
int failWith(const std::string& message) {
  emit("ERROR " + withLineFeedsAsSpaces(message));
  return 1;
}

// A name that is a path, not a hub name (OWNER/NAME): absolute, relative to here or the home, or
// of more than two parts.
bool isPath(const std::string& name) {
  return name.empty() || name.front() == '/' || name.front() == '.' || name.front() == '~' ||
         std::count(name.begin(), name.end(), '/') != 1;
}

}  // namespace

int reportTranscription(const TranscribeEntry& entry) {
  // The recording first: a file that cannot be read needs no model.
  std::vector<float> samples;
  if (const auto failure = readRecording(entry.path, [&samples](std::span<const float> piece) {
        samples.insert(samples.end(), piece.begin(), piece.end());
      }))
    return failWith(*failure);
  const std::string name = entry.model.empty() ? defaultTranscriptionModel : entry.model;
  std::filesystem::path folder = name;
  std::error_code error;
  if (isPath(name)) {
    if (!std::filesystem::is_directory(folder, error)) return failWith("the model folder " + name + " is not there");
  } else {
    const HubCache cache;
    const HubSettings settings = HubSettings::fromEnvironment();
    try {
      folder = fetchModel(
          cache, name, whisperModelFiles, settings,
          [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, stopSignalToken(),
          [] { emit("PARTIAL downloading language model\u2026"); });
    } catch (const Failure& failure) {
      if (stopSignalArrived()) return failWith(std::string("transcription stopped by ") + stopSignalName());
      return failWith("the model " + name + " cannot be had: " + failure.description());
    }
  }
  std::optional<WhisperTranscriber> transcriber;
  try {
    transcriber.emplace(folder);
  } catch (const Failure& failure) {
    return failWith("cannot use the model " + name + ": " + failure.description());
  }
  // A multilingual model transcribes in the locale's language; an English-only one takes none.
  int languageToken = -1;
  if (transcriber->model().config().multilingual) {
    const Locale locale = entry.preferredLocale ? Locale(*entry.preferredLocale) : Locale::current();
    std::optional<int> token = transcriber->languageToken(locale.languageCode().value_or("en"));
    if (!token) {
      token = transcriber->languageToken("en");
      if (!token) return failWith("the model " + name + " names no language, not even English");
      emit("ERROR " + unservedLocaleMessage(locale.bcp47(), "en"));
    }
    languageToken = *token;
  }
  const std::stop_token stop = stopSignalToken();
  const bool whole = transcriber->transcribe(samples, languageToken, stop, [](const TranscribedSegment& segment) {
    emit("SEGMENT " + segment.text);
    char times[64];
    std::snprintf(times, sizeof times, "%.2f to %.2f s", segment.start, segment.end);
    debugLine("segment", times);
  });
  if (!whole) return failWith(std::string("transcription stopped by ") + stopSignalName());
  return 0;
}

}  // namespace vozeraz

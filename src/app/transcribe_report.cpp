#include "app/transcribe_report.hpp"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/recording_reader.hpp"
#include "models/hub_cache.hpp"
#include "models/hub_download.hpp"
#include "platform/locale/locale.hpp"
#include "platform/process/stop_signals.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

namespace vozeraz {
namespace {

// What the engine reads of a model's folder.
const std::vector<std::string> whisperModelFiles{"model.safetensors", "config.json", "generation_config.json",
                                                 "vocab.json", "added_tokens.json", "merges.txt"};

int failWith(ErrorCode code, const std::string& message) {
  emitError(code, message, true);
  return 1;
}

}  // namespace

int reportTranscription(const TranscribeEntry& entry) {
  const std::string name = entry.model.empty() ? defaultTranscriptionModel : entry.model;
  std::filesystem::path folder = name;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    const HubCache cache;
    try {
      if (!cache.snapshot(name, whisperModelFiles.front())) emit("PARTIAL downloading language model\u2026");
      folder = fetchModel(cache, name, whisperModelFiles, HubSettings::fromEnvironment(),
                          [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }, stopSignalToken());
    } catch (const Failure& failure) {
      return failWith(ErrorCode::modelInstallFailed, "the model " + name + " cannot be had: " + failure.description());
    }
  }
  std::optional<WhisperTranscriber> transcriber;
  try {
    transcriber.emplace(folder);
  } catch (const Failure& failure) {
    return failWith(ErrorCode::recognizerFailed, "cannot use the model " + name + ": " + failure.description());
  }
  const Locale locale = entry.preferredLocale ? Locale(*entry.preferredLocale) : Locale::current();
  const std::string language = locale.languageCode().value_or("en");
  std::optional<int> token = transcriber->languageToken(language);
  if (!token) {
    token = transcriber->languageToken("en");
    emitError(ErrorCode::localeFallback, "no speech model for " + locale.bcp47() + ": transcribing as en");
  }
  std::vector<float> samples;
  if (const auto failure = readRecording(entry.path, [&samples](std::span<const float> piece) {
        samples.insert(samples.end(), piece.begin(), piece.end());
      }))
    return failWith(ErrorCode::recordingUnreadable, *failure);
  const std::stop_token stop = stopSignalToken();
  const bool whole = !stop.stop_requested() && transcriber->transcribe(samples, *token, [&stop](const TranscribedSegment& segment) {
    emit("SEGMENT " + segment.text);
    char times[64];
    std::snprintf(times, sizeof times, "%.2f to %.2f s", segment.start, segment.end);
    debugLine("segment", times);
    return !stop.stop_requested();
  });
  if (!whole) return failWith(ErrorCode::stopped, std::string("transcription stopped by ") + stopSignalName());
  return 0;
}

}  // namespace vozeraz

/*
 * Transcribes one recording from start to finish: it reads the samples, finds and loads the model,
 * picks the language, then writes segments as they are recognised. Each stage that fails writes a
 * single closing error and returns 1, so later stages can rely on the earlier ones. The caller
 * must have taken the stop signals and set the event format beforehand.
 */
#include "app/transcribe_report.hpp"

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/recording_reader.hpp"
#include "app/model_choice.hpp"
#include "platform/locale/locale.hpp"
#include "platform/process/stop_signals.hpp"
#include "protocol/events.hpp"
#include "protocol/line_output.hpp"
#include "speech/locale_resolution.hpp"
#include "speech/whisper/whisper_transcriber.hpp"

namespace vozeraz {
namespace {

// The ERROR line (or JSON error) that ends the transcription, and status 1.
int failWith(ErrorCode code, const std::string& message) {
  emitError(code, message, true);
  return 1;
}

int stoppedBySignal() { return failWith(ErrorCode::stopped, std::string("transcription stopped by ") + stopSignalName()); }

// A segment as the protocol writes it: the recording's source, numbered in order, timed in the
// file.
SpeechEvent segmentEvent(const TranscribedSegment& segment, int number) {
  SpeechEvent event{"file", "", {number}, segment.text, segment.start, segment.end};
  event.words = segment.words;
  return event;
}

}  // namespace

int reportTranscription(const TranscribeEntry& entry) {
  // The recording first: a file that cannot be read needs no model.
  std::vector<float> samples;
  // The whole recording is held in memory: a minute at 16 kHz is 960,000 floats, or 3.84 MB.
  if (const auto failure = readRecording(entry.path, [&samples](std::span<const float> piece) {
        samples.insert(samples.end(), piece.begin(), piece.end());
      }))
    return failWith(ErrorCode::unreadableRecording, *failure);
  const std::string name = transcriptionModel(entry.model);
  if (name == embeddedModel) return failWith(ErrorCode::modelUnavailable, "--transcribe runs on a Whisper model, not on " + name);
  std::filesystem::path folder;
  try {
    folder = whisperModelFolder(name, stopSignalToken());
  } catch (const Failure& failure) {
    // A download cut short by a signal also arrives as a Failure, so the signal is checked first;
    // otherwise it would be reported as a missing model.
    if (stopSignalArrived()) return stoppedBySignal();
    return failWith(ErrorCode::modelUnavailable, "the model " + name + " cannot be had: " + failure.description());
  }
  std::optional<WhisperTranscriber> transcriber;
  try {
    transcriber.emplace(folder, chosenWeightForm());
    reportWeightStore(transcriber->model());
  } catch (const Failure& failure) {
    return failWith(ErrorCode::modelUnavailable, "cannot use the model " + name + ": " + failure.description());
  }
  // A multilingual model transcribes in the locale's language; an English-only one takes none.
  int languageToken = -1;
  if (transcriber->model().config().multilingual) {
    const Locale locale = entry.preferredLocale ? Locale(*entry.preferredLocale) : Locale::current();
    // A locale without a language code asks for English. So does one whose language the model
    // lacks, but that one also gets a localeFallback event, and the transcription goes on. An
    // English-only model skips all this and keeps -1.
    std::optional<int> token = transcriber->languageToken(locale.languageCode().value_or("en"));
    if (!token) {
      token = transcriber->languageToken("en");
      if (!token) return failWith(ErrorCode::modelUnavailable, "the model " + name + " names no language, not even English");
      emitError(ErrorCode::localeFallback, unservedLocaleMessage(locale.bcp47(), "en"));
    }
    languageToken = *token;
  }
  const std::stop_token stop = stopSignalToken();
  int number = 0;
  // The result is false when the stop token cut the work short; segments written before that stay
  // written. Counting with ++number makes the first segment 1.
  const bool whole = transcriber->transcribe(samples, languageToken, stop, [&number](const TranscribedSegment& segment) {
    emitSegment(segmentEvent(segment, ++number));
    char times[64];
    std::snprintf(times, sizeof times, "%.2f to %.2f s", segment.start, segment.end);
    debugLine("segment", times);
  });
  if (!whole) return stoppedBySignal();
  return 0;
}

}  // namespace vozeraz

/*
 * Turns session events into single output lines, as plain text or as JSON objects, according to
 * one process-wide format. The line functions build a string and the emit functions hand it to
 * emit(), so a line can also be had without being written. Speech in JSON goes through
 * speechObject(), which keeps the entries of a final identical to segment events, and every JSON
 * line is serialised by dumped(). Each call reads the format anew, so it has to be set before the
 * first event.
 */
#include "protocol/events.hpp"

#include <atomic>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/text/join.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {
namespace {

std::atomic<EventFormat> format{EventFormat::text};

// Relaxed order is enough: the format is a lone value, and no other data is published along with
// it.
bool json() { return format.load(std::memory_order_relaxed) == EventFormat::json; }

// Seconds to the millisecond: the audio's own clock is no finer at 10 ms frames, and the lines
// stay short.
double seconds(double value) { return std::isfinite(value) ? std::round(value * 1000) / 1000 : 0.0; }

// Text from the recogniser or an error's cause may hold bytes that are not UTF-8 (a word list's
// spelling, a server's device name): they go out replaced, never as a broken line.
std::string dumped(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The ordered JSON type keeps keys in the order they are inserted here. "utterance" is the first
// number held, or 0 when there is none. Line feeds in the text become spaces at this point because
// serialising would escape them, out of reach of the replacement emit() does.
nlohmann::ordered_json speechObject(std::string_view event, const SpeechEvent& speech) {
  nlohmann::ordered_json object{{"event", event},
                        {"source", speech.source},
                        {"label", speech.label},
                        {"utterance", speech.utterances.empty() ? 0 : speech.utterances.front()},
                        {"text", withLineFeedsAsSpaces(speech.text)},
                        {"start", seconds(speech.start)},
                        {"end", seconds(speech.end)}};
  // Partial results go out without these two fields.
  if (event == "segment") {
    object["utterances"] = speech.utterances;
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    // Confidence is clamped before it is rounded to three decimals: 0.98765 goes out as 0.988, and
    // 1.2 as 1.0.
    for (const TimedWord& word : speech.words)
      words.push_back({{"word", word.word},
                       {"start", seconds(word.start)},
                       {"end", seconds(word.end)},
                       {"confidence", std::round(std::clamp(word.confidence, 0.0, 1.0) * 1000) / 1000}});
    object["words"] = std::move(words);
  }
  return object;
}

}  // namespace

void setEventFormat(EventFormat chosen) { format = chosen; }
EventFormat eventFormat() { return format; }

std::string readyLine(std::string_view mode, std::string_view locale) {
  if (!json()) return "READY";
  // A braced list becomes a JSON object only while each element is a pair starting with a string;
  // one element of another shape would make the whole an array.
  return dumped({{"event", "ready"}, {"version", eventProtocolVersion}, {"mode", mode}, {"locale", locale}});
}

std::string partialLine(const SpeechEvent& partial) {
  if (!json()) return "PARTIAL " + headed(partial.label, partial.text);
  return dumped(speechObject("partial", partial));
}

std::string segmentLine(const SpeechEvent& segment) {
  if (!json()) return "SEGMENT " + headed(segment.label, segment.text);
  return dumped(speechObject("segment", segment));
}

std::string finalLine(const std::vector<SpeechEvent>& segments) {
  if (!json()) {
    // Entries are parted by one space: "you: hi" and "them: yes" give "FINAL you: hi them: yes".
    // With no segments the line is "FINAL " with its trailing space.
    std::string entries;
    for (const SpeechEvent& segment : segments) appendJoined(entries, headed(segment.label, segment.text));
    return "FINAL " + entries;
  }
  // Starts as an explicit array so that a final without segments carries [] and not null.
  nlohmann::ordered_json objects = nlohmann::ordered_json::array();
  for (const SpeechEvent& segment : segments) objects.push_back(speechObject("segment", segment));
  return dumped({{"event", "final"}, {"segments", std::move(objects)}});
}

std::string_view errorCodeName(ErrorCode code) {
  // There is no default case, so compilers can warn about an enumerator without a name; the return
  // after the switch covers values outside the enumeration.
  switch (code) {
    case ErrorCode::permissionDenied: return "permission_denied";
    case ErrorCode::noAudioFormat: return "no_audio_format";
    case ErrorCode::noMicrophone: return "no_microphone";
    case ErrorCode::noAudioOutput: return "no_audio_output";
    case ErrorCode::microphoneFailed: return "microphone_failed";
    case ErrorCode::systemAudioFailed: return "system_audio_failed";
    case ErrorCode::modelInstallFailed: return "model_install_failed";
    case ErrorCode::recognizerFailed: return "recognizer_failed";
    case ErrorCode::modelUnavailable: return "model_unavailable";
    case ErrorCode::wordList: return "word_list";
    case ErrorCode::localeFallback: return "locale_fallback";
    case ErrorCode::pronunciationRules: return "pronunciation_rules";
    case ErrorCode::wordLeftOut: return "word_left_out";
    case ErrorCode::voiceProfile: return "voice_profile";
    case ErrorCode::captureStopped: return "capture_stopped";
    case ErrorCode::captureInterrupted: return "capture_interrupted";
    case ErrorCode::audioDropped: return "audio_dropped";
    case ErrorCode::recognizerProblem: return "recognizer_problem";
    case ErrorCode::recognitionFailed: return "recognition_failed";
    case ErrorCode::unknownSource: return "unknown_source";
    case ErrorCode::unreadableRecording: return "unreadable_recording";
    case ErrorCode::stopped: return "stopped";
    case ErrorCode::internal: return "internal";
  }
  return "internal";
}

std::string errorLine(ErrorCode code, std::string_view message, bool endsSession) {
  if (!json()) return "ERROR " + std::string(message);
  return dumped(
      {{"event", "error"}, {"code", errorCodeName(code)}, {"message", message}, {"ends_session", endsSession}});
}

void emitDownloading(std::string_view model) {
  if (!json()) return emit("PARTIAL downloading language model\u2026");
  emit(dumped({{"event", "downloading"}, {"model", model}}));
}

void emitMuted(bool muted, std::string_view source, std::string_view label) {
  if (!json()) return;
  emit(dumped({{"event", muted ? "muted" : "unmuted"}, {"source", source}, {"label", label}}));
}

void emitDevice(bool isMicrophone, std::string_view name, std::string_view description, bool isDefault) {
  const std::string_view kind = isMicrophone ? "mic" : "system";
  // Fields are parted by single spaces without quoting, as in "DEVICE mic in1 Desk Mic (default)".
  // The description may hold spaces because it follows the name.
  if (!json()) {
    emit("DEVICE " + std::string(kind) + " " + std::string(name) + " " + std::string(description) +
         (isDefault ? " (default)" : ""));
    return;
  }
  emit(dumped({{"event", "device"},
               {"source", kind},
               {"name", name},
               {"description", description},
               {"default", isDefault}}));
}

// Each line is complete before emit() takes its lock, so threads format their events without
// holding each other up.
void emitReady(std::string_view mode, std::string_view locale) { emit(readyLine(mode, locale)); }
void emitPartial(const SpeechEvent& partial) { emit(partialLine(partial)); }
void emitSegment(const SpeechEvent& segment) { emit(segmentLine(segment)); }
void emitFinal(const std::vector<SpeechEvent>& segments) { emit(finalLine(segments)); }
void emitError(ErrorCode code, std::string_view message, bool endsSession) {
  emit(errorLine(code, message, endsSession));
}

}  // namespace vozeraz

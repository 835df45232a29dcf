#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vozeraz {

// The events of a session on standard output, in one of two forms chosen once at start-up:
// text lines ("READY", "PARTIAL you: …", "SEGMENT …", "FINAL …", "ERROR …"), or with --json one
// JSON object per line (JSON Lines) carrying the same events in the same order with their data.
// Each event goes out through emit(): whole, flushed, safe from any thread.
enum class EventFormat { text, json };

// Set once at start-up, before other threads run.
void setEventFormat(EventFormat format);
EventFormat eventFormat();

// The version of the JSON events, in "ready": it grows when a field changes meaning or goes.
inline constexpr int eventProtocolVersion = 1;

// A word the recogniser heard: its dictionary spelling, where it lies in seconds of audio since
// READY, and the recogniser's confidence in it, in [0, 1].
struct TimedWord {
  std::string word;
  double start = 0;
  double end = 0;
  double confidence = 1;

  bool operator==(const TimedWord&) const = default;
};

// A stretch of one source's speech as a "partial" or "segment" event shows it.
struct SpeechEvent {
  std::string source;                 // "mic" or "system"
  std::string label;                  // the text line's heading: "you", "them", "speaker 2", or ""
  std::vector<int> utterances = {};   // the utterances it holds, in order: one for a partial result
  std::string text = {};              // the written text (or the recogniser's words with --raw)
  double start = 0;                   // seconds of audio since READY
  double end = 0;
  std::vector<TimedWord> words = {};  // a segment's words, as the recogniser heard them
};

// "READY": `mode` and `locale` (BCP 47, the one transcribed) go into the JSON form only.
void emitReady(std::string_view mode, std::string_view locale);
void emitPartial(const SpeechEvent& partial);
void emitSegment(const SpeechEvent& segment);
// The text not given out yet, one entry per source with text: "FINAL " with the entries, or
// {"event":"final","segments":[…]} with the same objects as segment events.
void emitFinal(const std::vector<SpeechEvent>& segments);
// The kind of fault an error event reports: its JSON "code", which hosts act on (the message is
// for people and may be reworded). Each name is stable once given out; new kinds get new names.
enum class ErrorCode {
  permissionDenied,     // the audio server refused this client the microphone
  noAudioFormat,        // the recogniser takes no format that audio can be converted to
  noMicrophone,         // no input device: fatal in mode mic, the session runs without it in mode both
  noAudioOutput,        // no output whose sound can be recorded
  microphoneFailed,     // the microphone could not start (no audio server, a named device missing)
  systemAudioFailed,    // the system audio could not start
  modelInstallFailed,   // the locale's model could not be installed
  recognizerFailed,     // a recogniser could not start (a damaged model)
  modelUnavailable,     // the model chosen cannot be had or used (a session then runs on the embedded one)
  wordList,             // a word list cannot be used
  localeFallback,       // no model for the locale asked for: another transcribes
  pronunciationRules,   // the letter-to-sound rules for listed words could not start
  wordLeftOut,          // a listed word with no pronunciation is left out
  voiceProfile,         // the voice profile cannot be used: the stock model serves
  captureStopped,       // capture ended by itself (the audio server went away)
  captureInterrupted,   // capture waits for a device; it resumes when one is back
  audioDropped,         // audio could not be converted and was lost
  recognizerProblem,    // a recogniser runs on with less (it cannot learn the user's voice)
  recognitionFailed,    // a recogniser failed: its source writes no more text
  unknownSource,        // mute or unmute named no source of the session
  unreadableRecording,  // --transcribe: the recording cannot be read
  stopped,              // a signal stopped --transcribe before the end, or a model's download
  internal,             // a fault of vozeraz itself
};
std::string_view errorCodeName(ErrorCode code);

// "ERROR <message>"; `endsSession` when the process ends with it (JSON form only, with `code`).
void emitError(ErrorCode code, std::string_view message, bool endsSession = false);

// A model is being downloaded before the session can be ready: "PARTIAL downloading language
// model…" (the line hosts know from the desktop's own model installation), or in JSON
// {"event":"downloading","model":…}.
void emitDownloading(std::string_view model);

// A mute or unmute the host asked for took effect: {"event":"muted"|"unmuted","source":…,
// "label":…} in JSON; nothing in the text form, whose hosts never had a confirmation.
void emitMuted(bool muted, std::string_view source, std::string_view label);

// One device `vozeraz --devices` lists: "DEVICE mic|system NAME DESCRIPTION", with " (default)"
// after the default one; {"event":"device",…} in JSON.
void emitDevice(bool isMicrophone, std::string_view name, std::string_view description, bool isDefault);

// The event's line in the current format, without its line feed: what the emit functions write.
std::string readyLine(std::string_view mode, std::string_view locale);
std::string partialLine(const SpeechEvent& partial);
std::string segmentLine(const SpeechEvent& segment);
std::string finalLine(const std::vector<SpeechEvent>& segments);
std::string errorLine(ErrorCode code, std::string_view message, bool endsSession = false);

}  // namespace vozeraz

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
// "ERROR <message>"; `endsSession` when the process ends with it (JSON form only).
void emitError(std::string_view message, bool endsSession = false);

// The event's line in the current format, without its line feed: what the emit functions write.
std::string readyLine(std::string_view mode, std::string_view locale);
std::string partialLine(const SpeechEvent& partial);
std::string segmentLine(const SpeechEvent& segment);
std::string finalLine(const std::vector<SpeechEvent>& segments);
std::string errorLine(std::string_view message, bool endsSession = false);

}  // namespace vozeraz

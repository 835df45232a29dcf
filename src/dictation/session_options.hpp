#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vozeraz {

// What a session captures: the microphone, the computer's own audio output, both, or (for any
// other mode text) nothing at all.
enum class CaptureMode { mic, system, both, none };

// Whether the mode captures the microphone (mic, both) and the system audio (system, both).
constexpr bool capturesMicrophone(CaptureMode mode) { return mode == CaptureMode::mic || mode == CaptureMode::both; }
constexpr bool capturesSystemAudio(CaptureMode mode) {
  return mode == CaptureMode::system || mode == CaptureMode::both;
}

// The mode as the command line writes it: "mic", "system", "both", or "none".
constexpr std::string_view modeName(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::mic: return "mic";
    case CaptureMode::system: return "system";
    case CaptureMode::both: return "both";
    case CaptureMode::none: return "none";
  }
  return "none";
}

// `vozeraz [--json] [--raw] [--no-echo-cancel] [--no-adapt] [--words FILE]... [--mic DEVICE] [--system DEVICE]
// [locale [idleSeconds [mode]]]`.
struct SessionOptions {
  std::optional<std::string> preferredLocale;  // unchanged text; absent without arguments
  double idleSeconds = 0;                      // "SEGMENT " lines only when above 0
  CaptureMode mode = CaptureMode::mic;         // the mode text in any case
  bool rawText = false;                        // --raw: the recogniser's bare words
  bool jsonEvents = false;                     // --json: events as JSON Lines
  bool echoCancellation = true;                // --no-echo-cancel turns it off (mode both)
  bool adaptation = true;                      // --no-adapt: the user's voice neither learned nor
                                               // what was learned of it used
  std::string model;                           // --model: a hub name, a folder or pocketsphinx; empty
                                               // for $VOZERAZ_MODEL or the default
  std::vector<std::string> wordLists;          // --words: lists of names and jargon, in order
  std::string microphoneDevice;                // --mic: the audio server's name of the source to
                                               // record; empty: the default, followed as it changes
  std::string systemDevice;                    // --system: the output (or monitor) to record
};

}  // namespace vozeraz

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vozeraz {

// `vozeraz --pitch FILE`: measure a recording's pitch instead of dictating.
struct PitchEntry {
  std::string path;
};

// `vozeraz --enroll DIR [LOCALE]`: adapt the speech model to the user's voice from the
// recordings in DIR.
struct EnrolmentEntry {
  std::string folder;
  std::optional<std::string> preferredLocale;
};

// What a session captures: the microphone, the computer's own audio output, both, or (for any
// other mode text) nothing at all.
enum class CaptureMode { mic, system, both, none };

// Whether the mode captures the microphone (mic, both) and the system audio (system, both).
constexpr bool capturesMicrophone(CaptureMode mode) { return mode == CaptureMode::mic || mode == CaptureMode::both; }
constexpr bool capturesSystemAudio(CaptureMode mode) {
  return mode == CaptureMode::system || mode == CaptureMode::both;
}

// `vozeraz [--raw] [--words FILE]... [locale [idleSeconds [mode]]]`.
struct SessionOptions {
  std::optional<std::string> preferredLocale;  // unchanged text; absent without arguments
  double idleSeconds = 0;                      // "SEGMENT " lines only when above 0
  CaptureMode mode = CaptureMode::mic;         // the mode text in any case
  bool rawText = false;                        // --raw: the recogniser's bare words
  std::vector<std::string> wordLists;          // --words: lists of names and jargon, in order
};

// `vozeraz --help` or `vozeraz --version` as the first argument.
struct InfoRequest {
  bool version = false;
};

// Arguments that cannot be run (`--pitch`, `--enroll` or `--words` without a file or folder): the usage text goes to standard
// error and the process ends with status 2.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<PitchEntry, EnrolmentEntry, SessionOptions, InfoRequest, UsageError>;

// Parses a mode in any case; anything but "mic", "system" and "both" is `none`.
CaptureMode parseMode(std::string_view text);

// Reads the arguments after the program name. Text that is not a number counts as 0 seconds,
// and an unknown mode runs a session with no audio source; only `--pitch`, `--enroll` and
// `--words` without their file or folder are refused.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Decimal text parsed as the C library's strtod does in the "C" locale (so "inf" and "nan"
// parse), or 0 when the text is empty, starts with white space or NUL, or has trailing text.
double parseSeconds(const std::string& text);

}  // namespace vozeraz

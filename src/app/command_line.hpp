#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dictation/session_options.hpp"
#include "enrolment/enrolment.hpp"

namespace vozeraz {

// `vozeraz --pitch FILE`: measure a recording's pitch instead of dictating.
struct PitchEntry {
  std::string path;
};

// `vozeraz --voice FILE...`: label recordings as the remote speakers of one call.
struct VoiceEntry {
  std::vector<std::string> paths;
};

// `vozeraz --transcribe FILE [LOCALE]`: transcribe a recording with a neural model.
struct TranscribeEntry {
  std::string path;
  std::optional<std::string> preferredLocale;
  std::string model;  // --model: a hub id or a folder; empty for the default
  bool jsonEvents = false;
};

// `vozeraz --devices`: list what can be captured.
struct DevicesEntry {
  bool jsonEvents = false;
};

// `vozeraz --help` (or -h) or `vozeraz --version`.
struct InfoRequest {
  bool version = false;
};

// Arguments that cannot be run (an unknown option, an option without its value or with a value
// it does not take, entries that exclude each other, more files than an entry takes): the
// message and the usage text go to standard error and the process ends with status 2.
struct UsageError {
  std::string message;
};

using CommandLine =
    std::variant<PitchEntry, VoiceEntry, EnrolmentOptions, DevicesEntry, TranscribeEntry, SessionOptions, InfoRequest,
                 UsageError>;

// Parses a mode in any case; anything but "mic", "system" and "both" is `none`.
CaptureMode parseMode(std::string_view text);

// Reads the arguments after the program name. Options stand anywhere: before, between or after
// the positional arguments; "--" ends them (what follows is positional whatever it starts with),
// an option's value comes as the next argument or after "=" (`--words=FILE`), and "-h" is
// --help. An argument that starts with "-" and reads as a number (a negative idle time) is
// positional. A session's idle time that is not a number counts as 0 seconds and an unknown mode
// runs a session with no audio source, as they always have; each such reading, and a positional
// argument beyond the mode, is one line of `warnings` (for standard error) so that a person sees
// the typo.
CommandLine parseCommandLine(const std::vector<std::string>& arguments, std::vector<std::string>* warnings = nullptr);

// Decimal text parsed as the C library's strtod does in the "C" locale (so "inf" and "nan"
// parse), or nothing when the text is empty, starts with white space or NUL, or has trailing text.
std::optional<double> parseNumber(const std::string& text);

// parseNumber(), with 0 for text that is not a number: the idle time's reading.
double parseSeconds(const std::string& text);

}  // namespace vozeraz

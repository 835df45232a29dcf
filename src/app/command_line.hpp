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

// `vozeraz --help` or `vozeraz --version` as the first argument.
struct InfoRequest {
  bool version = false;
};

// Arguments that cannot be run (an unknown option, `--pitch`, `--voice`, `--enroll` or `--words` without a
// file or folder): the usage text goes to standard error and the process ends with status 2.
struct UsageError {
  std::string message;
};

using CommandLine = std::variant<PitchEntry, VoiceEntry, EnrolmentOptions, SessionOptions, InfoRequest, UsageError>;

// Parses a mode in any case; anything but "mic", "system" and "both" is `none`.
CaptureMode parseMode(std::string_view text);

// Reads the arguments after the program name. Text that is not a number counts as 0 seconds,
// and an unknown mode runs a session with no audio source; an unknown option (an argument
// starting with "-" before the locale), and `--pitch`, `--voice`, `--enroll` and `--words` without their
// file or folder are refused.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Decimal text parsed as the C library's strtod does in the "C" locale (so "inf" and "nan"
// parse), or 0 when the text is empty, starts with white space or NUL, or has trailing text.
double parseSeconds(const std::string& text);

}  // namespace vozeraz

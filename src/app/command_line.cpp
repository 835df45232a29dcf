/*
 * Turns the argument list into one of the CommandLine alternatives without touching files or
 * devices, so the caller decides what to run from the variant's type alone. The stand-alone
 * commands are tried first and only as the first argument. Whatever is left is a dictation
 * session: options are consumed from the front, then up to three positional arguments are read by
 * their distance from the first non-option. The number and mode helpers fall back to a default on
 * bad text, while bad options produce a UsageError.
 */
#include "app/command_line.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "platform/text/ascii.hpp"

namespace vozeraz {

double parseSeconds(const std::string& text) {
  // strtod_l skips leading white space by itself, so " 5" would otherwise parse as 5.
  if (text.empty() || std::strchr(" \t\n\v\f\r", text.front()) != nullptr || text.front() == '\0') return 0;
  // Created once and kept for the life of the process; it fixes "." as the decimal point whatever
  // locale the user runs in.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  // The whole string must be consumed: "2.5" gives 2.5, but "5s" stops at the "s" and gives 0.
  if (end != text.c_str() + text.size()) return 0;
  return value;
}

CaptureMode parseMode(std::string_view text) {
  const std::string mode = asciiLowercase(text);
  if (mode == "mic") return CaptureMode::mic;
  if (mode == "system") return CaptureMode::system;
  if (mode == "both") return CaptureMode::both;
  return CaptureMode::none;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  const std::size_t n = arguments.size();
  if (n >= 1 && arguments[0] == "--pitch") {
    if (n == 1) return UsageError{"vozeraz: --pitch needs the audio file to measure"};
    return PitchEntry{arguments[1]};
  }
  if (n >= 1 && arguments[0] == "--voice") {
    if (n == 1) return UsageError{"vozeraz: --voice needs the audio files to label"};
    return VoiceEntry{{arguments.begin() + 1, arguments.end()}};
  }
  if (n >= 1 && arguments[0] == "--enroll") {
    if (n == 1) return UsageError{"vozeraz: --enroll needs the folder of recordings"};
    EnrolmentOptions entry{arguments[1], std::nullopt};
    if (n > 2) entry.preferredLocale = arguments[2];
    return entry;
  }
  if (n >= 1 && (arguments[0] == "--help" || arguments[0] == "--version"))
    return InfoRequest{arguments[0] == "--version"};

  SessionOptions options;
  std::size_t first = 0;  // the first positional argument
  // Options come before the positional arguments; a locale never starts with "-".
  // The options that set one thing: the field each sets, and to what.
  const struct {
    const char* name;
    bool SessionOptions::*field;
    bool value;
  } switches[] = {{"--json", &SessionOptions::jsonEvents, true},
                  {"--raw", &SessionOptions::rawText, true},
                  {"--no-echo-cancel", &SessionOptions::echoCancellation, false},
                  {"--no-adapt", &SessionOptions::adaptation, false}};
  // The size test comes before front() so an empty argument is never indexed, and it leaves a lone
  // "-" as a positional argument.
  while (first < n && arguments[first].size() > 1 && arguments[first].front() == '-') {
    const std::string& option = arguments[first];
    const auto found = std::find_if(std::begin(switches), std::end(switches),
                                    [&option](const auto& candidate) { return option == candidate.name; });
    if (found != std::end(switches)) {
      options.*(found->field) = found->value;
      ++first;
      continue;
    }
    if (option != "--words") return UsageError{"vozeraz: unknown option " + option};
    if (first + 1 >= n) return UsageError{"vozeraz: --words needs the word list to read"};
    options.wordLists.push_back(arguments[first + 1]);
    // Skips the option and its file: for "--words w.txt en-US 2", first becomes 2, so the locale
    // is argument 2 and the idle time argument 3.
    first += 2;
  }
  if (n > first) options.preferredLocale = arguments[first];
  if (n > first + 1) options.idleSeconds = parseSeconds(arguments[first + 1]);
  if (n > first + 2) options.mode = parseMode(arguments[first + 2]);
  return options;
}

}  // namespace vozeraz

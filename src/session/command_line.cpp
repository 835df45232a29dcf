/*
 * Sorts the arguments after the program name into a pitch request, an information request or a
 * dictation session, whose locale, idle time and mode are read by position.
 */
#include "session/command_line.hpp"

#include <locale.h>
#include <stdlib.h>

#include <cstring>

namespace vozeraz {

double parseSeconds(const std::string& text) {
  // strtod_l would skip leading white space by itself, so such text is refused first.
  if (text.empty() || std::strchr(" \t\n\v\f\r", text.front()) != nullptr || text.front() == '\0') return 0;
  // Made once and kept; the decimal separator stays a point whatever the process's locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  // "2.5s" stops at the s, short of the end, and gives 0.
  if (end != text.c_str() + text.size()) return 0;
  return value;
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  const std::size_t n = arguments.size();
  if (n >= 2 && arguments[0] == "--pitch") return PitchEntry{arguments[1]};
  if (n >= 1 && (arguments[0] == "--help" || arguments[0] == "--version"))
    return InfoRequest{arguments[0] == "--version"};

  SessionOptions options;
  if (n >= 1) options.preferredLocale = arguments[0];
  if (n >= 2) options.idleSeconds = parseSeconds(arguments[1]);
  if (n >= 3) {
    options.mode = arguments[2];
    for (char& c : options.mode)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  options.useSystem = options.mode == "system" || options.mode == "both";
  options.useMic = options.mode == "mic" || options.mode == "both";
  return options;
}

}  // namespace vozeraz

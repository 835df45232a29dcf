/*
 * Turns the arguments after the program name into one CommandLine alternative, in two passes. The
 * loop in parseCommandLine sorts each argument into a Reading without judging whether the options
 * fit together, beyond refusing a second entry. Once the loop has ended, the Reading is checked
 * against the chosen entry, since an option may stand before the one that chooses the entry. A
 * usage error ends the parse at once, while doubtful session arguments only add warnings and the
 * session still results. The option tables drive the loop, and parseNumber also decides whether an
 * argument with a leading "-" is a value.
 */
#include "app/command_line.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>

#include "platform/text/ascii.hpp"

namespace vozeraz {

std::optional<double> parseNumber(const std::string& text) {
  // strtod skips leading white space by itself, so " 5" would pass as 5 without this test.
  if (text.empty() || std::strchr(" \t\n\v\f\r", text.front()) != nullptr || text.front() == '\0') return std::nullopt;
  // Made once and kept for the life of the process. Plain strtod follows the process's locale,
  // where a decimal comma would make "1.5" stop at the point.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  // Comparing with size() rather than looking for a NUL also refuses text with a NUL inside it.
  // "5s" stops after one of its two characters and is refused; "abc" stops at its start. Overflow
  // is not refused: "1e999" comes back as infinity.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

double parseSeconds(const std::string& text) { return parseNumber(text).value_or(0); }

// The result `none` stands both for "none" and for a word not known, so a caller that must tell
// them apart has to look at the text again, as readPositions does.
CaptureMode parseMode(std::string_view text) {
  const std::string mode = asciiLowercase(text);
  if (mode == "mic") return CaptureMode::mic;
  if (mode == "system") return CaptureMode::system;
  if (mode == "both") return CaptureMode::both;
  return CaptureMode::none;
}

namespace {

// The entries other than a dictation session, each named by its option.
enum class Entry { session, pitch, voice, enroll, devices, transcribe };

constexpr const char* sessionPositions = "LOCALE IDLE_SECONDS MODE";

// What the arguments say, before it is checked against the entry they choose.
struct Reading {
  // Still `session` after the loop means that no entry option was given; chooseEntry relies on
  // this to notice a second one.
  Entry entry = Entry::session;
  std::string entryOption;  // the option that chose the entry ("--pitch"), empty for a session
  std::string entryValue;   // its file or folder
  // For `a.wav --voice b.wav c.wav` this is 1, which puts b.wav back between the other two.
  std::size_t entryValueAt = 0;  // how many positional arguments came before it
  std::vector<std::string> positional;
  // --json and --model are left out, because other entries take them too; they have checks of
  // their own after the loop.
  std::vector<std::string> sessionOnly;  // the session's options given, by name, for the message
  // Kept apart from `session` because --transcribe uses it as well.
  std::string model;                     // --model
  SessionOptions session;
};

// Options with a value, and whether each serves a session only.
struct ValuedOption {
  const char* name;
  // --model is marked as a session option although --transcribe accepts it, so the loop handles it
  // before it records session-only names.
  Entry entry;  // Entry::session: an option of the session
  const char* missing;  // the usage error without the value
};
constexpr ValuedOption valuedOptions[] = {
    {"--words", Entry::session, "--words needs the word list to read"},
    {"--mic", Entry::session, "--mic needs the name of the microphone (see vozeraz --devices)"},
    {"--system", Entry::session, "--system needs the name of the output (see vozeraz --devices)"},
    {"--pitch", Entry::pitch, "--pitch needs the audio file to measure"},
    {"--voice", Entry::voice, "--voice needs the audio files to label"},
    {"--enroll", Entry::enroll, "--enroll needs the folder of recordings"},
    {"--transcribe", Entry::transcribe, "--transcribe needs the recording to transcribe"},
    {"--model", Entry::session, "--model needs a model's hub name (openai/whisper-tiny) or folder"},
};

// The switches that set one field of a session, and to what.
struct Switch {
  const char* name;
  // A pointer to member, so one assignment in the loop serves every row; a new on/off option of
  // this kind needs only a row here.
  bool SessionOptions::*field;
  bool value;
};
constexpr Switch switches[] = {{"--json", &SessionOptions::jsonEvents, true},
                               {"--raw", &SessionOptions::rawText, true},
                               {"--no-echo-cancel", &SessionOptions::echoCancellation, false},
                               {"--no-adapt", &SessionOptions::adaptation, false}};

// An argument that starts with "-" but is a value: "-" alone, or a number ("-1", "-.5").
bool isPositional(const std::string& argument) {
  // The size test lets both "" and "-" through as values. "-inf" is positional too, since
  // parseNumber accepts it.
  return argument.size() < 2 || argument.front() != '-' || parseNumber(argument).has_value();
}

// Takes the entry `option` chooses; an error when another was chosen already.
std::optional<UsageError> chooseEntry(Reading& reading, Entry entry, const std::string& option) {
  if (reading.entry != Entry::session && reading.entryOption != option)
    return UsageError{"vozeraz: " + reading.entryOption + " and " + option + " cannot be combined"};
  // Reached only when the earlier entry came from the same option, as in `--pitch a.wav --pitch
  // b.wav`.
  if (reading.entry != Entry::session) return UsageError{"vozeraz: " + option + " is given twice"};
  reading.entry = entry;
  reading.entryOption = option;
  return std::nullopt;
}

// The session's positional arguments, with a warning for each reading a person may not mean.
void readPositions(const std::vector<std::string>& positional, SessionOptions& options,
                   std::vector<std::string>& warnings) {
  if (!positional.empty()) options.preferredLocale = positional[0];
  if (positional.size() > 1) {
    const std::string& idle = positional[1];
    const std::optional<double> seconds = parseNumber(idle);
    options.idleSeconds = seconds.value_or(0);
    if (!seconds)
      warnings.push_back("vozeraz: the idle time \"" + idle + "\" is not a number of seconds: it counts as 0, " +
                         "so no SEGMENT lines are written (the arguments are " + sessionPositions + ")");
  }
  if (positional.size() > 2) {
    const std::string& mode = positional[2];
    options.mode = parseMode(mode);
    // "none" in any case is a deliberate choice and gets no warning.
    if (options.mode == CaptureMode::none && asciiLowercase(mode) != "none")
      warnings.push_back("vozeraz: unknown mode \"" + mode +
                         "\": the session captures no audio (the modes are mic, system and both)");
  }
  for (std::size_t i = 3; i < positional.size(); ++i)
    warnings.push_back("vozeraz: \"" + positional[i] + "\" is one argument too many: ignored (the arguments are " +
                       sessionPositions + ")");
}

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments, std::vector<std::string>* warningsOut) {
  std::vector<std::string> ignored;
  // Without a caller's list the warnings go to a local one, so the code that adds them needs no
  // null check.
  std::vector<std::string>& warnings = warningsOut ? *warningsOut : ignored;
  Reading reading;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Tested before "--" is looked for, so that a second "--" is an ordinary positional argument.
    if (optionsEnded || isPositional(argument)) {
      reading.positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Returns at once, so later arguments are not checked; an error in an earlier one has already
    // won.
    if (argument == "-h" || argument == "--help") return InfoRequest{false};
    if (argument == "--version") return InfoRequest{true};
    const std::size_t equals = argument.find('=');
    // Only the first "=" splits: `--words=a=b` gives the value "a=b". Without one, `equals` is
    // npos and the name is the whole argument.
    const std::string name = argument.substr(0, equals);
    const std::optional<std::string> attached =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(argument.substr(equals + 1));

    const auto flag = std::find_if(std::begin(switches), std::end(switches),
                                   [&name](const Switch& candidate) { return name == candidate.name; });
    // --devices is not in the table because it chooses an entry instead of setting a field. It
    // must leave the loop body before `flag` is dereferenced, as `flag` is then the end of the
    // table.
    if (flag != std::end(switches) || name == "--devices") {
      // `--json=` is refused too: an empty attached value still counts as one.
      if (attached) return UsageError{"vozeraz: " + name + " takes no value"};
      if (name == "--devices") {
        if (auto error = chooseEntry(reading, Entry::devices, name)) return *error;
        continue;
      }
      reading.session.*(flag->field) = flag->value;
      if (name != "--json") reading.sessionOnly.push_back(name);
      continue;
    }
    const auto valued = std::find_if(std::begin(valuedOptions), std::end(valuedOptions),
                                     [&name](const ValuedOption& candidate) { return name == candidate.name; });
    if (valued == std::end(valuedOptions)) return UsageError{"vozeraz: unknown option " + name};
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < arguments.size()) {
      // The next argument is the value whatever it starts with: `--words --json` reads a list
      // named "--json" and switches nothing on. Advancing `i` keeps it from being read again as an
      // argument.
      value = arguments[++i];
    } else {
      return UsageError{std::string("vozeraz: ") + valued->missing};
    }
    // Catches both `--words=` and an empty next argument.
    if (value.empty()) return UsageError{std::string("vozeraz: ") + valued->missing};
    if (valued->entry != Entry::session) {
      if (auto error = chooseEntry(reading, valued->entry, name)) return *error;
      reading.entryValue = value;
      reading.entryValueAt = reading.positional.size();
      continue;
    }
    if (name == "--model") {
      reading.model = value;
      continue;
    }
    reading.sessionOnly.push_back(name);
    // Word lists add up in the order given, while a repeated --mic or --system replaces the
    // earlier name. The last branch takes whatever is left, so a new session option with a value
    // needs a branch before it.
    if (name == "--words") reading.session.wordLists.push_back(value);
    else if (name == "--mic") reading.session.microphoneDevice = value;
    else reading.session.systemDevice = value;
  }

  const std::string& option = reading.entryOption;
  // Another entry: the session's own options would be ignored, which a person would not mean.
  if (reading.entry != Entry::session) {
    if (!reading.sessionOnly.empty())
      return UsageError{"vozeraz: " + reading.sessionOnly.front() + " is for dictation sessions, not " + option};
    const bool json = reading.session.jsonEvents;
    if (json && reading.entry != Entry::devices && reading.entry != Entry::transcribe)
      return UsageError{"vozeraz: --json is for dictation sessions, --transcribe and --devices, not " + option};
  }
  if (!reading.model.empty() && reading.entry != Entry::session && reading.entry != Entry::transcribe)
    return UsageError{"vozeraz: --model is for dictation sessions and --transcribe, not " + option};
  switch (reading.entry) {
    case Entry::pitch:
      if (!reading.positional.empty())
        return UsageError{"vozeraz: --pitch measures one file; \"" + reading.positional.front() +
                          "\" is one too many (measure each file with a --pitch of its own)"};
      return PitchEntry{reading.entryValue};
    case Entry::voice: {
      // In the order given: the labels go by the order of the recordings.
      VoiceEntry entry{reading.positional};
      // The position cannot lie past the end, because the positional arguments only grew after it
      // was noted.
      entry.paths.insert(entry.paths.begin() + static_cast<std::ptrdiff_t>(reading.entryValueAt), reading.entryValue);
      return entry;
    }
    case Entry::enroll: {
      if (reading.positional.size() > 1)
        return UsageError{"vozeraz: --enroll takes a folder and at most a locale; \"" + reading.positional[1] +
                          "\" is one argument too many"};
      EnrolmentOptions entry{reading.entryValue, std::nullopt};
      if (!reading.positional.empty()) entry.preferredLocale = reading.positional.front();
      return entry;
    }
    case Entry::transcribe: {
      if (reading.positional.size() > 1)
        return UsageError{"vozeraz: --transcribe takes a recording and at most a locale; \"" + reading.positional[1] +
                          "\" is one argument too many"};
      TranscribeEntry entry{reading.entryValue, std::nullopt, reading.model, reading.session.jsonEvents};
      if (!reading.positional.empty()) entry.preferredLocale = reading.positional.front();
      return entry;
    }
    case Entry::devices:
      if (!reading.positional.empty())
        return UsageError{"vozeraz: --devices takes no argument; \"" + reading.positional.front() +
                          "\" is one too many"};
      return DevicesEntry{reading.session.jsonEvents};
    case Entry::session: break;
  }
  SessionOptions options = std::move(reading.session);
  options.model = reading.model;
  // Must come before the device checks below, which depend on the mode it sets.
  readPositions(reading.positional, options, warnings);
  if (!options.systemDevice.empty() && !capturesSystemAudio(options.mode))
    warnings.push_back("vozeraz: --system " + options.systemDevice + " is not recorded: mode " +
                       std::string(modeName(options.mode)) + " captures no system audio");
  if (!options.microphoneDevice.empty() && !capturesMicrophone(options.mode))
    warnings.push_back("vozeraz: --mic " + options.microphoneDevice + " is not recorded: mode " +
                       std::string(modeName(options.mode)) + " captures no microphone");
  return options;
}

}  // namespace vozeraz

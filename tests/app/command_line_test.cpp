/*
 * Checks how argument lists and idle times are read, by calling parseCommandLine and parseSeconds
 * in the test process itself. Tables of cases feed the parameterised tests, which compare the
 * whole outcome: the session's settings with its warnings, or the exact usage message.
 * parseCommandLine returns a variant, and std::get throws when it holds another alternative, so a
 * command line read as the wrong kind of request fails its test. One test switches the process's
 * numeric locale and puts it back, because the tests that follow share that process.
 */
#include "app/command_line.hpp"

#include <stdlib.h>
#include <sys/wait.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct SecondsCase {
  std::string text;
  // Text that is not a number from end to end expects 0, the same value as a real zero.
  double expected;  // NaN: expect NaN
};

class SecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsTest, ParsesLikeStrtodInTheCLocale) {
  const double got = parseSeconds(GetParam().text);
  // NaN is unequal to everything, itself included, so it needs a check of its own. The other
  // values are compared exactly, which holds for 1.5 or 0.25 because both have exact binary forms.
  if (std::isnan(GetParam().expected)) {
    EXPECT_TRUE(std::isnan(got)) << GetParam().text;
  } else {
    EXPECT_EQ(got, GetParam().expected) << GetParam().text;
  }
}

// The number must fill the text: "1s" and "1 " give 0, not the 1 that strtod would read before
// stopping, and " 1" gives 0 although strtod skips leading space. Exponents, hexadecimal, "inf"
// and "nan" are taken as strtod takes them, so "1e1" is 10 and "0x10" is 16.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondsTest,
    ::testing::Values(SecondsCase{"2", 2}, SecondsCase{"1.5", 1.5}, SecondsCase{"-3", -3}, SecondsCase{"+0.25", 0.25},
                      SecondsCase{" 1", 0}, SecondsCase{"\t1", 0}, SecondsCase{"1 ", 0}, SecondsCase{"1s", 0},
                      SecondsCase{"1,5", 0}, SecondsCase{"", 0}, SecondsCase{"abc", 0}, SecondsCase{"1e1", 10},
                      SecondsCase{"inf", INFINITY}, SecondsCase{"nan", NAN}, SecondsCase{"0x10", 16}));

// Under a locale with a decimal comma, built here from the system's locale sources (package
// `locales`) into the test's own folder, as a German user's session would run.
TEST(SecondsTest, IgnoresTheUserLocale) {
  const auto folder = std::filesystem::temp_directory_path() / "locales";
  std::filesystem::create_directories(folder);
  // localedef says 1 when it only warned; whether the locale works is the setlocale() below.
  const std::string build = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' 2>&1";
  // system() returns a wait status, not the exit code itself, hence the macros. A shell that finds
  // no localedef exits with 127 and stops the test here.
  const int status = std::system(build.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "could not build de_DE.UTF-8: " << build;
  // The numeric locale and LOCPATH as they were, however the test ends.
  struct Restore {
    // A null locale only asks for the current name. It is copied into a string because a later
    // setlocale() may overwrite the buffer it points to, and it is taken before anything below
    // changes it.
    std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    // A failed ASSERT returns from the test at once, so only a destructor is sure to run on every
    // way out.
    ~Restore() {
      std::setlocale(LC_NUMERIC, numeric.c_str());
      ::unsetenv("LOCPATH");
    }
  } restore;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // LOCPATH has to be set by now: the C library looks there when setlocale() loads the locale, and
  // null means that it found none that works.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "built in " << folder;
  // Shows that the decimal comma is in force. Under a locale with a point, the two expectations
  // below would hold without proving anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // A plain strtod() would stop at the point here and give 1, and would read "1,5" as 1.5.
  EXPECT_EQ(parseSeconds("1.5"), 1.5);
  EXPECT_EQ(parseSeconds("1,5"), 0);
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  // No value means that no locale was given; an empty string is a locale argument that was given
  // empty, and the two are kept apart.
  std::optional<std::string> locale;
  // 0 both when the argument is absent and when it is not a number; the warnings tell the two
  // apart.
  double idleSeconds;
  CaptureMode mode;
  std::vector<std::string> warnings = {};  // what each warning holds, in order
  bool json = false;
};

class SessionArgumentsTest : public ::testing::TestWithParam<CommandLineCase> {};

// Options stand anywhere; what cannot be meant still runs as it always has, and is said.
TEST_P(SessionArgumentsTest, ReadsPositionsAndSaysWhatCannotBeMeant) {
  const auto& c = GetParam();
  std::vector<std::string> warnings;
  const CommandLine parsed = parseCommandLine(c.arguments, &warnings);
  // Stops before std::get, which would throw on any other alternative.
  ASSERT_TRUE(std::holds_alternative<SessionOptions>(parsed));
  const auto& options = std::get<SessionOptions>(parsed);
  EXPECT_EQ(options.preferredLocale, c.locale);
  EXPECT_EQ(options.idleSeconds, c.idleSeconds);
  EXPECT_EQ(options.mode, c.mode);
  EXPECT_EQ(options.jsonEvents, c.json);
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(warnings.size(), c.warnings.size()) << ::testing::PrintToString(warnings);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
    // rfind() from position 0 can only match at the start, so this asks whether the warning begins
    // with the program's name.
    EXPECT_EQ(warnings[i].rfind("vozeraz: ", 0), 0u) << warnings[i];
  }
}

// Positions are locale, idle time, mode. In {"en-US", "both"} the word stands second, so it is a
// bad idle time and the mode stays mic. A missing mode means mic, an unknown one means none. "-1"
// is a number, not an option, and after "--" even "-x" and "--json" are positions.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionArgumentsTest,
    ::testing::Values(
        CommandLineCase{{}, std::nullopt, 0, CaptureMode::mic},
        CommandLineCase{{"en-US", "2", "both"}, "en-US", 2, CaptureMode::both},
        CommandLineCase{{"en-US", "2", "BoTh"}, "en-US", 2, CaptureMode::both},
        CommandLineCase{{"en-US", "both"}, "en-US", 0, CaptureMode::mic, {"the idle time \"both\" is not a number"}},
        CommandLineCase{{"en-US", "1", "--json"}, "en-US", 1, CaptureMode::mic, {}, true},
        CommandLineCase{{"--json", "en-US", "--json", "1", "mic"}, "en-US", 1, CaptureMode::mic, {}, true},
        CommandLineCase{{"en-US", "1,5", "mic"}, "en-US", 0, CaptureMode::mic, {"\"1,5\" is not a number"}},
        CommandLineCase{{"en-US", "2s"}, "en-US", 0, CaptureMode::mic, {"\"2s\" is not a number"}},
        CommandLineCase{{"en-US", "-1", "system"}, "en-US", -1, CaptureMode::system},
        CommandLineCase{{"en-US", "1.5", "SYSTEM", "extra"}, "en-US", 1.5, CaptureMode::system,
                        {"\"extra\" is one argument too many"}},
        CommandLineCase{{"", "x", " mic"}, "", 0, CaptureMode::none,
                        {"\"x\" is not a number", "unknown mode \" mic\": the session captures no audio"}},
        CommandLineCase{{"fr", "0", "none"}, "fr", 0, CaptureMode::none},
        CommandLineCase{{"--", "-x", "1", "--json"}, "-x", 1, CaptureMode::none, {"unknown mode \"--json\""}},
        CommandLineCase{{"--mic", "headset", "en-US", "1", "system"}, "en-US", 1, CaptureMode::system,
                        {"--mic headset is not recorded: mode system captures no microphone"}}));

// With the options and their values taken out, "en-GB", "2" and "both" remain as the three
// positions. The form with "=" lets a value begin with dashes, so "--words=--raw" names a list
// called "--raw".
TEST(CommandLineTest, SwitchesAndListsStandAnywhereInOrder) {
  const auto options = std::get<SessionOptions>(parseCommandLine(
      {"--words", "team.txt", "en-GB", "--raw", "2", "--words=--raw", "both", "--no-echo-cancel", "--no-adapt",
       "--mic=headset", "--system", "speakers"}));
  // A repeated --words adds to the lists, in the order given, rather than replacing the one
  // before.
  EXPECT_EQ(options.wordLists, (std::vector<std::string>{"team.txt", "--raw"}));
  EXPECT_TRUE(options.rawText);
  EXPECT_FALSE(options.echoCancellation);
  EXPECT_FALSE(options.adaptation);
  EXPECT_FALSE(options.jsonEvents);
  EXPECT_EQ(options.preferredLocale, "en-GB");
  EXPECT_EQ(options.idleSeconds, 2);
  EXPECT_EQ(options.mode, CaptureMode::both);
  EXPECT_EQ(options.microphoneDevice, "headset");
  EXPECT_EQ(options.systemDevice, "speakers");
  const auto defaults = std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both"}));
  EXPECT_TRUE(defaults.echoCancellation);
  EXPECT_TRUE(defaults.adaptation);
  EXPECT_FALSE(defaults.rawText);
  EXPECT_TRUE(defaults.microphoneDevice.empty());
}

TEST(CommandLineTest, EntriesTakeTheirFilesWhereverTheyStand) {
  EXPECT_EQ(std::get<PitchEntry>(parseCommandLine({"--pitch", "a b.wav"})).path, "a b.wav");
  EXPECT_EQ(std::get<PitchEntry>(parseCommandLine({"--pitch=-odd.wav"})).path, "-odd.wav");
  // A file that stands before --voice counts too, and the order of the command line is kept.
  EXPECT_EQ(std::get<VoiceEntry>(parseCommandLine({"first.wav", "--voice", "a b.wav", "c.flac"})).paths,
            (std::vector<std::string>{"first.wav", "a b.wav", "c.flac"}));
  const auto both = std::get<EnrolmentOptions>(parseCommandLine({"en-GB", "--enroll", "my voice"}));
  EXPECT_EQ(both.folder, "my voice");
  EXPECT_EQ(both.preferredLocale, "en-GB");
  EXPECT_EQ(std::get<EnrolmentOptions>(parseCommandLine({"--enroll", "rec"})).preferredLocale, std::nullopt);
  const auto transcribe = std::get<TranscribeEntry>(parseCommandLine({"de-DE", "--transcribe=talk.ogg", "--model", "openai/whisper-base"}));
  EXPECT_EQ(transcribe.path, "talk.ogg");
  EXPECT_EQ(transcribe.preferredLocale, "de-DE");
  EXPECT_EQ(transcribe.model, "openai/whisper-base");
  // --model takes the next argument as its value, so "en-US" is still the first position.
  EXPECT_EQ(std::get<SessionOptions>(parseCommandLine({"--model", "pocketsphinx", "en-US"})).preferredLocale, "en-US");
  EXPECT_EQ(std::get<SessionOptions>(parseCommandLine({"en-US", "--model=openai/whisper-tiny"})).model, "openai/whisper-tiny");
  EXPECT_FALSE(std::get<DevicesEntry>(parseCommandLine({"--devices"})).jsonEvents);
  EXPECT_TRUE(std::get<DevicesEntry>(parseCommandLine({"--json", "--devices"})).jsonEvents);
}

struct UsageCase {
  std::vector<std::string> arguments;
  // Without the "vozeraz: " prefix, which the test adds.
  std::string message;
};

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, IsRefusedWithWhy) {
  const CommandLine parsed = parseCommandLine(GetParam().arguments);
  ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << GetParam().message;
  EXPECT_EQ(std::get<UsageError>(parsed).message, "vozeraz: " + GetParam().message);
}

// Messages are compared whole, so a changed wording must be changed here too. An empty value, as
// in "--words=", counts as a missing one, and option names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrorTest,
    ::testing::Values(
        UsageCase{{"--pitch"}, "--pitch needs the audio file to measure"},
        UsageCase{{"--voice"}, "--voice needs the audio files to label"},
        UsageCase{{"--enroll"}, "--enroll needs the folder of recordings"},
        UsageCase{{"--raw", "--words"}, "--words needs the word list to read"},
        UsageCase{{"--words=", "en-US"}, "--words needs the word list to read"},
        UsageCase{{"--jsn", "en-US"}, "unknown option --jsn"},
        UsageCase{{"--PITCH", "file.wav"}, "unknown option --PITCH"},
        UsageCase{{"en-US", "1", "mic", "-x"}, "unknown option -x"},
        UsageCase{{"--json=yes"}, "--json takes no value"},
        UsageCase{{"--pitch", "a.wav", "b.wav"},
                  "--pitch measures one file; \"b.wav\" is one too many (measure each file with a --pitch of its own)"},
        UsageCase{{"--pitch", "a.wav", "--voice", "b.wav"}, "--pitch and --voice cannot be combined"},
        UsageCase{{"--pitch", "a.wav", "--pitch", "b.wav"}, "--pitch is given twice"},
        UsageCase{{"--raw", "--pitch", "a.wav"}, "--raw is for dictation sessions, not --pitch"},
        UsageCase{{"--json", "--pitch", "a.wav"}, "--json is for dictation sessions, --transcribe and --devices, not --pitch"},
        UsageCase{{"--enroll", "rec", "en-GB", "x"}, "--enroll takes a folder and at most a locale; \"x\" is one argument too many"},
        UsageCase{{"--devices", "x"}, "--devices takes no argument; \"x\" is one too many"},
        UsageCase{{"--model", "x", "--pitch", "a.wav"}, "--model is for dictation sessions and --transcribe, not --pitch"},
        UsageCase{{"--transcribe", "a.wav", "en", "x"},
                  "--transcribe takes a recording and at most a locale; \"x\" is one argument too many"}));

// A request for help or the version wins over the positions around it: neither the session
// arguments before "-h" nor the stray "x" is an error.
TEST(CommandLineTest, HelpAndVersionWhereverTheyStand) {
  EXPECT_FALSE(std::get<InfoRequest>(parseCommandLine({"--help"})).version);
  EXPECT_FALSE(std::get<InfoRequest>(parseCommandLine({"en-US", "1", "-h"})).version);
  EXPECT_TRUE(std::get<InfoRequest>(parseCommandLine({"--version", "x"})).version);
}

}  // namespace
}  // namespace vozeraz

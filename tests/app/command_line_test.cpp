/*
 * Checks parseSeconds() on its own and parseCommandLine() through the kind of result it returns
 * and that result's fields. Together the tests pin down the order of a session's command line:
 * options first, then locale, seconds and mode by position. Where a test calls std::get without
 * asking for the alternative first, a wrong kind of result throws and fails the test as well.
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
  double expected;  // NaN: expect NaN
};

// The parameterised cases register as Table/SecondsTest, which keeps them apart from the plain
// TEST that uses the same suite name below.
class SecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsTest, ParsesLikeStrtodInTheCLocale) {
  const double got = parseSeconds(GetParam().text);
  // NaN is unequal even to itself, so EXPECT_EQ could never pass for it.
  if (std::isnan(GetParam().expected)) {
    EXPECT_TRUE(std::isnan(got)) << GetParam().text;
  } else {
    EXPECT_EQ(got, GetParam().expected) << GetParam().text;
  }
}

// The whole text must be a number: a blank at either end, a unit or a comma gives 0, which the
// caller can't tell from a real "0". Exponents and hexadecimal count as numbers, so "1e1" is 10
// and "0x10" is 16.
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
  const int status = std::system(build.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "could not build de_DE.UTF-8: " << build;
  // The numeric locale and LOCPATH as they were, however the test ends.
  struct Restore {
    // A null locale only queries the current name. It is copied into a string because a later
    // setlocale() may overwrite the buffer it points to.
    std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
    ~Restore() {
      std::setlocale(LC_NUMERIC, numeric.c_str());
      ::unsetenv("LOCPATH");
    }
  } restore;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // The C library searches LOCPATH for the freshly built locale, so the variable has to be set
  // before this call.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "built in " << folder;
  // Shows that the decimal comma is in force; without it the two checks below would also pass
  // under the C locale and prove nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // A plain strtod() would fail both checks under this locale: it stops at the dot in "1.5" and
  // reads 1, and it reads "1,5" as one and a half.
  EXPECT_EQ(parseSeconds("1.5"), 1.5);
  EXPECT_EQ(parseSeconds("1,5"), 0);
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  std::optional<std::string> locale;
  double idleSeconds;
  CaptureMode mode;
  bool useMic, useSystem;
};

class SessionArgumentsTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(SessionArgumentsTest, ReadsPositions) {
  const auto& c = GetParam();
  const CommandLine parsed = parseCommandLine(c.arguments);
  // An ASSERT rather than an EXPECT, since the std::get below would throw on another alternative.
  ASSERT_TRUE(std::holds_alternative<SessionOptions>(parsed));
  const auto& options = std::get<SessionOptions>(parsed);
  EXPECT_EQ(options.preferredLocale, c.locale);
  EXPECT_EQ(options.idleSeconds, c.idleSeconds);
  EXPECT_EQ(options.mode, c.mode);
  // The two capture predicates are compared with values from the table, not derived from the mode,
  // so a wrong mapping from mode to source shows up here.
  EXPECT_EQ(capturesMicrophone(options.mode), c.useMic);
  EXPECT_EQ(capturesSystemAudio(options.mode), c.useSystem);
}

// Without arguments the mode is mic, but a mode that isn't recognised becomes none: " mic" is not
// trimmed and captures nothing. Letter case doesn't matter for the mode, "x" reads as 0 seconds,
// and a fourth argument is ignored. An empty locale argument stays "", distinct from nullopt for
// one not given.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionArgumentsTest,
    ::testing::Values(
        CommandLineCase{{}, std::nullopt, 0, CaptureMode::mic, true, false},
        CommandLineCase{{"en-US", "2", "both"}, "en-US", 2, CaptureMode::both, true, true},
        CommandLineCase{{"en-US", "2", "BoTh"}, "en-US", 2, CaptureMode::both, true, true},
        CommandLineCase{{"en-US", "1.5", "SYSTEM", "extra"}, "en-US", 1.5, CaptureMode::system, false, true},
        CommandLineCase{{"", "x", " mic"}, "", 0, CaptureMode::none, false, false},
        CommandLineCase{{"fr", "0", "none"}, "fr", 0, CaptureMode::none, false, false}));

// The "2" and "both" after the path would be seconds and mode in a session; here they change
// nothing.
TEST(CommandLineTest, PitchEntryTakesThePathWhateverFollows) {
  const CommandLine parsed = parseCommandLine({"--pitch", "a b.wav", "2", "both"});
  ASSERT_TRUE(std::holds_alternative<PitchEntry>(parsed));
  EXPECT_EQ(std::get<PitchEntry>(parsed).path, "a b.wav");
}

// After --voice even "--json" is taken as a path, and the paths keep their order.
TEST(CommandLineTest, VoiceEntryTakesEveryPathThatFollows) {
  const CommandLine parsed = parseCommandLine({"--voice", "a b.wav", "--json", "c.flac"});
  ASSERT_TRUE(std::holds_alternative<VoiceEntry>(parsed));
  EXPECT_EQ(std::get<VoiceEntry>(parsed).paths, (std::vector<std::string>{"a b.wav", "--json", "c.flac"}));
}

TEST(CommandLineTest, EnrolmentTakesTheFolderAndALocale) {
  const auto both = std::get<EnrolmentOptions>(parseCommandLine({"--enroll", "my voice", "en-GB"}));
  EXPECT_EQ(both.folder, "my voice");
  EXPECT_EQ(both.preferredLocale, "en-GB");
  EXPECT_EQ(std::get<EnrolmentOptions>(parseCommandLine({"--enroll", "rec"})).preferredLocale, std::nullopt);
}

TEST(CommandLineTest, EchoCancellingIsOnUnlessTurnedOffBeforeThePositions) {
  EXPECT_TRUE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both"})).echoCancellation);
  // Two options in a row show that reading one doesn't end the options: the positions still start
  // at "en-GB", as the mode confirms.
  const auto off = std::get<SessionOptions>(parseCommandLine({"--raw", "--no-echo-cancel", "en-GB", "2", "both"}));
  EXPECT_FALSE(off.echoCancellation);
  EXPECT_TRUE(off.rawText);
  EXPECT_EQ(off.mode, CaptureMode::both);
  // After the positions it is no option: a fourth argument, ignored.
  EXPECT_TRUE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both", "--no-echo-cancel"})).echoCancellation);
}

TEST(CommandLineTest, LearningTheVoiceIsOnUnlessTurnedOff) {
  EXPECT_TRUE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "mic"})).adaptation);
  const auto off = std::get<SessionOptions>(parseCommandLine({"--no-adapt", "--json", "en-GB", "2", "mic"}));
  EXPECT_FALSE(off.adaptation);
  EXPECT_TRUE(off.jsonEvents);
  // Turning adaptation off must leave the other default-on setting alone.
  EXPECT_TRUE(off.echoCancellation);
}

TEST(CommandLineTest, JsonComesBeforeThePositionsInAnyOrderWithTheOthers) {
  EXPECT_FALSE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both"})).jsonEvents);
  const auto json = std::get<SessionOptions>(parseCommandLine({"--raw", "--json", "en-GB", "2", "both"}));
  EXPECT_TRUE(json.jsonEvents);
  EXPECT_TRUE(json.rawText);
  EXPECT_EQ(json.mode, CaptureMode::both);
  EXPECT_FALSE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both", "--json"})).jsonEvents);
  // --pitch selects its own entry as the first argument; behind a session option the same words
  // are a usage error.
  EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine({"--json", "--pitch", "a.wav"})));
}

TEST(CommandLineTest, RawComesBeforeThePositions) {
  const auto raw = std::get<SessionOptions>(parseCommandLine({"--raw", "en-GB", "2", "both"}));
  EXPECT_TRUE(raw.rawText);
  EXPECT_EQ(raw.preferredLocale, "en-GB");
  EXPECT_EQ(raw.idleSeconds, 2);
  EXPECT_EQ(raw.mode, CaptureMode::both);
  EXPECT_FALSE(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "both"})).rawText);
  // After the positions it is a mode like any unknown one.
  EXPECT_EQ(std::get<SessionOptions>(parseCommandLine({"en-GB", "2", "--raw"})).mode, CaptureMode::none);
}

TEST(CommandLineTest, WordListsComeBeforeThePositionsInOrder) {
  const auto words =
      std::get<SessionOptions>(parseCommandLine({"--words", "team.txt", "--raw", "--words", "--raw", "en-GB"}));
  // The argument after --words is its value whatever it looks like, so the second list is named
  // "--raw". The rawText below comes from the separate --raw between the two lists.
  EXPECT_EQ(words.wordLists, (std::vector<std::string>{"team.txt", "--raw"}));
  EXPECT_TRUE(words.rawText);
  EXPECT_EQ(words.preferredLocale, "en-GB");
}

TEST(CommandLineTest, UnknownOptionsAndOptionsWithoutTheirArgumentAreUsageErrors) {
  // Option names are case-sensitive, unlike modes: "--PITCH" is refused although "BoTh" is
  // accepted. In the fourth row --raw is fine and --words lacks its value.
  const std::vector<std::vector<std::string>> cases{
      {"--pitch"}, {"--voice"}, {"--enroll"}, {"--raw", "--words"}, {"--jsn", "en-US"}, {"--PITCH", "file.wav"}, {"--raw", "-x", "en-US", "1", "mic"}};
  // A failure is labelled with the row's first argument, so rows must not be empty, and the two
  // that begin with --raw print the same label.
  for (const auto& arguments : cases)
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine(arguments))) << arguments.front();
  // The message names the option that was refused, not the valid one before it.
  EXPECT_EQ(std::get<UsageError>(parseCommandLine({"--raw", "-x"})).message, "vozeraz: unknown option -x");
}

// Both options give an InfoRequest, told apart by its version flag; an argument after --version is
// ignored.
TEST(CommandLineTest, HelpAndVersion) {
  EXPECT_FALSE(std::get<InfoRequest>(parseCommandLine({"--help"})).version);
  EXPECT_TRUE(std::get<InfoRequest>(parseCommandLine({"--version", "x"})).version);
}

}  // namespace
}  // namespace vozeraz

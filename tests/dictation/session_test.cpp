// The binary as a host runs it: a session in a mode without an audio source, on the real model.
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "support/test_audio.hpp"

namespace vozeraz::testing {
namespace {

struct StopCase {
  std::string name;
  std::string input;  // written after READY; the input is then closed only if `close`
  bool close;

  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopControlTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopControlTest, EndsWithFinalAndStatusZero) {
  ChildProcess vozeraz(vozerazBinary(), {"en-US", "1", "none"});
  EXPECT_EQ(vozeraz.readLine(), "READY");
  vozeraz.write(GetParam().input);
  if (GetParam().close) vozeraz.closeInput();
  EXPECT_EQ(vozeraz.readLine(), "FINAL ");
  EXPECT_EQ(vozeraz.readLine(), std::nullopt);
  EXPECT_EQ(vozeraz.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, StopControlTest,
                         ::testing::Values(StopCase{"plain", "stop\n", false}, StopCase{"capitals", "STOP\n", false},
                                           StopCase{"blanks", " \t Stop\t \n", false},
                                           StopCase{"noLineEnd", "stop", true},
                                           StopCase{"endOfInput", "", true},
                                           StopCase{"afterOtherLines", "hello\nstop now\n\nstop\n", false},
                                           StopCase{"binary", std::string("\0\xff\x01\n", 4) + "stop\n", false}),
                         [](const auto& info) { return info.param.name; });

TEST(SessionTest, OtherLinesDoNotStopIt) {
  ChildProcess vozeraz(vozerazBinary(), {"en-US", "1", "none"});
  EXPECT_EQ(vozeraz.readLine(), "READY");
  vozeraz.write("stop now\n" + std::string(1 << 20, 'x') + "\n");
  // A session that took the line for "stop" would write FINAL at once (within milliseconds, as the
  // stop tests show): a second and a half of nothing proves it did not, even on a loaded machine.
  EXPECT_EQ(vozeraz.readLine(1500ms), std::nullopt) << "a line other than stop ended the session";
  vozeraz.write("stop\n");
  EXPECT_EQ(vozeraz.readLine(), "FINAL ");
  EXPECT_EQ(vozeraz.wait(), 0);
}

TEST(SessionTest, StopSentBeforeReadyEndsRightAfterIt) {
  ChildProcess early(vozerazBinary(), {"", "0", "none"});
  early.write("stop\n");
  EXPECT_EQ(early.readAll(), (std::vector<std::string>{"READY", "FINAL "}));
  EXPECT_EQ(early.wait(), 0);
}

TEST(SessionTest, NonBlockingInputWaitsForTheStopLine) {
  ChildProcess vozeraz(vozerazBinary(), {"", "0", "none"}, {}, {.nonBlockingInput = true});
  EXPECT_EQ(vozeraz.readLine(), "READY");
  // A non-blocking read taken for the end of input would end the session at once: half a second
  // of nothing is a hundred times what that takes.
  EXPECT_EQ(vozeraz.readLine(500ms), std::nullopt) << "the session ended without a stop line";
  vozeraz.write("stop\r\n");
  EXPECT_EQ(vozeraz.readAll(), (std::vector<std::string>{"FINAL "}));
  EXPECT_EQ(vozeraz.wait(), 0);
}

TEST(SessionTest, DebugVariableWritesLocaleAndFormatOnly) {
  // VOZERAZ_DEBUG, and TAVROSEN_VOZERAZ_DEBUG, the name it first had.
  for (const std::string name : {"VOZERAZ_DEBUG", "TAVROSEN_VOZERAZ_DEBUG"}) {
    for (const std::string value : {"", "1"}) {
      ChildProcess vozeraz(vozerazBinary(), {"en_US", "0", "none"}, {{name, value}});
      vozeraz.closeInput();
      EXPECT_EQ(vozeraz.readAll(), (std::vector<std::string>{"READY", "FINAL "}));
      EXPECT_EQ(vozeraz.wait(), 0);
      EXPECT_EQ(vozeraz.standardError(), "locale en_US\nformat 1 ch, 16000 Hz, Int16\n") << name;
    }
  }
  ChildProcess quiet(vozerazBinary(), {"en_US", "0", "none"},
                     {{"VOZERAZ_DEBUG", std::nullopt}, {"TAVROSEN_VOZERAZ_DEBUG", std::nullopt}});
  quiet.closeInput();
  quiet.readAll();
  EXPECT_EQ(quiet.wait(), 0);
  EXPECT_EQ(quiet.standardError(), "");
}

// Nothing is downloaded: one ERROR line says where a model would be found, and for English
// which Debian package provides one.
TEST(SessionTest, AMissingModelIsOneErrorSayingWhatWouldProvideIt) {
  TemporaryFolder empty;
  for (const std::string locale : {"fr-FR", "en-GB"}) {
    ChildProcess vozeraz(vozerazBinary(), {locale, "2", "none"}, {{"VOZERAZ_MODEL_DIRS", empty.path().string()}});
    const auto lines = vozeraz.readAll();
    EXPECT_EQ(vozeraz.wait(), 1);
    ASSERT_EQ(lines.size(), 1u) << locale;
    EXPECT_EQ(lines[0].rfind("ERROR no speech model for " + locale + " in " + empty.path().string() +
                                 "; install a PocketSphinx model folder named ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[0].find("pocketsphinx-en-us") != std::string::npos, locale == "en-GB") << lines[0];
  }
}

// How a model file is damaged: cut in half, as an interrupted copy leaves it, or with bytes in
// its middle overwritten, its size kept, as a bad disk leaves it.
struct ModelDamage {
  std::string file;
  bool scrambled;
};

// A model folder with one file damaged; the rest links to the installed model.
std::filesystem::path damagedModel(const TemporaryFolder& folder, const ModelDamage& damage) {
  const std::filesystem::path installed = "/usr/share/pocketsphinx/model/en-us";
  const auto model = folder / "en-us";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(installed)) {
    const auto target = model / std::filesystem::relative(entry.path(), installed);
    if (entry.is_directory()) std::filesystem::create_directories(target);
    else std::filesystem::create_symlink(entry.path(), target);
  }
  const auto damaged = model / damage.file;
  std::filesystem::remove(damaged);
  std::ifstream in(installed / damage.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (damage.scrambled) bytes.replace(200, 40, 40, '\x7f');
  else bytes.resize(bytes.size() / 2);
  std::ofstream(damaged, std::ios::binary) << bytes;
  return model;
}

class DamagedModelTest : public ::testing::TestWithParam<std::tuple<ModelDamage, std::string>> {};

// Whether the decoder library fails, ends the process itself or crashes on the file, the host
// reads one ERROR line that names the model folder and why, and status 1; in mode both too,
// where the two sides' decoders load at once.
TEST_P(DamagedModelTest, IsOneErrorLineNamingTheModel) {
  const auto& [damage, mode] = GetParam();
#if defined(__SANITIZE_THREAD__)
  if (damage.file == "en-us.lm.bin")
    GTEST_SKIP() << "sphinxbase reads past the end of its buffer on the cut language model (a strlen); "
                    "ThreadSanitizer reports that read as a race with the thread that wrote the memory beyond "
                    "(the name book's read) and ends the process before the guard can; the plain and "
                    "AddressSanitizer builds run this case";
#endif
  TemporaryFolder folder;
  const auto model = damagedModel(folder, damage);
  std::map<std::string, std::optional<std::string>> environment{{"VOZERAZ_MODEL_DIRS", folder.path().string()},
                                                                {"PULSE_SERVER", "unix:/nonexistent"}};
#if defined(__SANITIZE_THREAD__)
  // A load that ends the process leaves the threads that read beside it unjoined, which
  // ThreadSanitizer would report as leaked (and change the status) at the process's end.
  const char* options = std::getenv("TSAN_OPTIONS");
  environment["TSAN_OPTIONS"] = std::string(options ? options : "") + " report_thread_leaks=0";
#endif
  ChildProcess vozeraz(vozerazBinary(), {"en-US", "0", mode}, environment);
  const auto lines = vozeraz.readAll();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  const std::string head = "ERROR could not start transcription: the speech model in " + model.string();
  ASSERT_EQ(lines[0].rfind(head, 0), 0u) << lines[0];
  // The cause follows: which file is cut short, or the decoder's own last message. On the cut
  // language model sphinxbase reads past the end of its buffer (a strlen): a plain build usually
  // survives it and logs why, the sanitizer builds crash there, and a crash has no message to add.
  const bool crashed = damage.file == "en-us.lm.bin" && lines[0] == head + " is damaged";
  EXPECT_TRUE(crashed || std::regex_match(lines[0].substr(head.size()), std::regex(" (is damaged|could not be loaded): .+")))
      << lines[0];
  EXPECT_EQ(vozeraz.wait(), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedModelTest,
                         ::testing::Combine(::testing::Values(ModelDamage{"en-us/mdef", false},
                                                              ModelDamage{"en-us/transition_matrices", false},
                                                              ModelDamage{"en-us/means", false},
                                                              ModelDamage{"en-us/sendump", false},
                                                              ModelDamage{"en-us.lm.bin", false},
                                                              ModelDamage{"en-us/transition_matrices", true}),
                                            ::testing::Values("system", "both")),
                         [](const auto& info) {
                           const ModelDamage& damage = std::get<0>(info.param);
                           std::string name = damage.file + (damage.scrambled ? "_scrambled_" : "_cut_") +
                                              std::get<1>(info.param);
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(SessionTest, HelpAndVersion) {
  for (const std::string option : {"--help", "-h"}) {
    ChildProcess help(vozerazBinary(), {"en-US", option});
    EXPECT_EQ(help.readLine()->rfind("usage: vozeraz", 0), 0u) << option;
    EXPECT_EQ(help.wait(), 0) << option;
  }
  ChildProcess version(vozerazBinary(), {"--version"});
  EXPECT_EQ(version.readAll(), (std::vector<std::string>{"vozeraz 0.1.0"}));
  EXPECT_EQ(version.wait(), 0);
}

// The arguments a person may get wrong, as the real program takes them: each case's standard
// output, standard error (its first line) and exit status. No audio server runs, so a session
// that captures ends at once with the microphone's ERROR line, after what it said of its
// arguments; one of mode none runs to its FINAL line.
struct ArgumentCase {
  std::string name;
  std::vector<std::string> arguments;
  std::vector<std::string> output;  // each line's start
  std::string error;                // the first line of standard error, its start; "" for none
  int status;

  friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentTableTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentTableTest, SaysWhatItMakesOfTheArguments) {
  const ArgumentCase& c = GetParam();
  ChildProcess vozeraz(vozerazBinary(), c.arguments, {{"PULSE_SERVER", "unix:/nonexistent/vozeraz/native"}});
  vozeraz.closeInput();
  const auto lines = vozeraz.readAll();
  EXPECT_EQ(vozeraz.wait(), c.status);
  ASSERT_EQ(lines.size(), c.output.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.output[i], 0), 0u) << lines[i];
  const std::string error = vozeraz.standardError();
  if (c.error.empty()) EXPECT_EQ(error, "");
  else EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
}

const std::string micFails = "ERROR could not start the microphone: no audio server answered at PULSE_SERVER=";

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentTableTest,
    ::testing::Values(
        ArgumentCase{"modeInPlaceOfTheIdleTime", {"en-US", "both"}, {micFails},
                     "vozeraz: the idle time \"both\" is not a number of seconds: it counts as 0", 1},
        ArgumentCase{"jsonAfterThePositions", {"en-US", "1", "--json"},
                     {R"({"event":"error","code":"microphone_failed","message":"could not start the microphone: )"}, "",
                     1},
        ArgumentCase{"jsonTwice", {"--json", "en-US", "--json", "1", "mic"}, {R"({"event":"error","code":"microphone_failed")"},
                     "", 1},
        ArgumentCase{"wordsAfterThePositions", {"en-US", "1", "mic", "--words", "/nonexistent"},
                     {"ERROR cannot read the word list /nonexistent: not found"}, "", 1},
        ArgumentCase{"wordsWithEquals", {"--words=/nonexistent", "en-US", "0", "none"},
                     {"ERROR cannot read the word list /nonexistent: not found"}, "", 1},
        ArgumentCase{"idleWithAComma", {"en-US", "1,5", "none"}, {"READY", "FINAL "},
                     "vozeraz: the idle time \"1,5\" is not a number of seconds", 0},
        ArgumentCase{"idleWithAUnit", {"en-US", "2s", "none"}, {"READY", "FINAL "},
                     "vozeraz: the idle time \"2s\" is not a number of seconds", 0},
        ArgumentCase{"negativeIdle", {"en-US", "-1", "none"}, {"READY", "FINAL "}, "", 0},
        ArgumentCase{"unknownMode", {"en-US", "1", "mice"}, {"READY", "FINAL "},
                     "vozeraz: unknown mode \"mice\": the session captures no audio", 0},
        ArgumentCase{"endOfOptions", {"--", "en-US", "0", "none"}, {"READY", "FINAL "}, "", 0},
        ArgumentCase{"unknownOption", {"--jsn", "en-US", "0", "mic"}, {}, "vozeraz: unknown option --jsn\nusage: vozeraz",
                     2},
        ArgumentCase{"pitchWithoutItsFile", {"--pitch"}, {}, "vozeraz: --pitch needs the audio file to measure\nusage:", 2},
        ArgumentCase{"pitchOfTwoFiles", {"--pitch", "a.wav", "b.wav"}, {},
                     "vozeraz: --pitch measures one file; \"b.wav\" is one too many", 2},
        ArgumentCase{"jsonPitch", {"--json", "--pitch", "a.wav"}, {},
                     "vozeraz: --json is for dictation sessions, --transcribe and --devices, not --pitch", 2},
        ArgumentCase{"pitchAfterAnOption", {"--pitch=/nonexistent.wav"},
                     {"ERROR cannot read /nonexistent.wav: not found"}, "", 1}),
    [](const auto& info) { return info.param.name; });

// Word lists are read before READY: the host's (--words) and the user's own under
// $XDG_CONFIG_HOME. One that cannot be used is one ERROR line naming it, and status 1.
TEST(SessionTest, AWordListThatCannotBeUsedIsOneErrorBeforeReady) {
  TemporaryFolder folder;
  std::filesystem::create_directories(folder / "config/vozeraz");
  std::ofstream(folder / "team.txt") << "Priyanka\nOkonkwo\tOW K AA NG K W OW\n";
  std::ofstream(folder / "config/vozeraz/words") << "# mine\nAnouk de Vries\tAH N UW K\n";
  const std::map<std::string, std::optional<std::string>> environment{{"XDG_CONFIG_HOME", (folder / "config").string()}};

  ChildProcess missing(vozerazBinary(), {"--words", (folder / "none.txt").string(), "en-US", "0", "none"}, environment);
  EXPECT_EQ(missing.readAll(),
            std::vector<std::string>{"ERROR cannot read the word list " + (folder / "none.txt").string() + ": not found"});
  EXPECT_EQ(missing.wait(), 1);

  ChildProcess own(vozerazBinary(), {"--words", (folder / "team.txt").string(), "en-US", "0", "none"}, environment);
  EXPECT_EQ(own.readAll(), std::vector<std::string>{"ERROR " + (folder / "config/vozeraz/words").string() +
                                                    " line 2: a pronunciation is for one word, not \"Anouk de Vries\""});
  EXPECT_EQ(own.wait(), 1);

  // The limit counts distinct words: one word listed 10,001 times is one word.
  {
    std::ofstream many(folder / "many.txt");
    for (int i = 0; i < 10001; ++i) many << "Priyanka\n";
    std::ofstream tooMany(folder / "too-many.txt");
    for (int i = 0; i <= 10000; ++i) tooMany << "word" << i << "\n";
  }
  ChildProcess repeated(vozerazBinary(), {"--words", (folder / "many.txt").string(), "en-US", "0", "none"});
  repeated.closeInput();
  EXPECT_EQ(repeated.readAll(), (std::vector<std::string>{"READY", "FINAL "}));
  EXPECT_EQ(repeated.wait(), 0);
  ChildProcess distinct(vozerazBinary(), {"--words", (folder / "too-many.txt").string(), "en-US", "0", "none"});
  EXPECT_EQ(distinct.readAll(), std::vector<std::string>{"ERROR " + (folder / "too-many.txt").string() +
                                                         " line 10001: more than 10000 listed words"});
  EXPECT_EQ(distinct.wait(), 1);

  ChildProcess noFile(vozerazBinary(), {"--words"});
  EXPECT_EQ(noFile.readAll(), std::vector<std::string>{});
  EXPECT_EQ(noFile.wait(), 2);
}

TEST(SessionTest, ArgumentsOfAnyBytesAreSafe) {
  ChildProcess vozeraz(vozerazBinary(), {std::string(100000, 'x') + "\xff\xfe", "\x01\x02", "\xc3\x28"});
  vozeraz.closeInput();
  EXPECT_EQ(vozeraz.readAll(), (std::vector<std::string>{"READY", "FINAL "}));
  EXPECT_EQ(vozeraz.wait(), 0);
}

}  // namespace
}  // namespace vozeraz::testing

/*
 * Runs tables of raw input bytes through StopLineReader. take() accepts pieces of any size and
 * returns true once a completed line is a stop; finish() then judges a last line that has no
 * newline. Lines that mute or unmute a source go to the callback given at construction and do not
 * count as a stop. Both kinds are matched after trimming blanks and ignoring case.
 */
#include "protocol/stop_control.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct StopCase {
  std::string input;
  bool stopsBeforeEnd;  // a completed line stops it
  bool stopsAtEnd;      // the end of input finds a stop line
};

class StopLineTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopLineTest, RecognisesTrimmedStopInAnyCase) {
  StopLineReader reader;
  const bool early = reader.take(GetParam().input.data(), GetParam().input.size());
  EXPECT_EQ(early, GetParam().stopsBeforeEnd);
  // Once take() has reported a stop, finish() is not called, so stopsAtEnd has no effect in rows
  // where stopsBeforeEnd is true.
  if (!early) {
    EXPECT_EQ(reader.finish(), GetParam().stopsAtEnd);
  }
}

// Far longer than any command, so a reader that cut lines at a fixed length, blanks included,
// would miss the word before or after them.
const std::string longBlanks(100000, ' ');
std::string repeated(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}
const std::string ideographicSpaces = repeated("\u3000", 1000);  // three bytes each

// Trimming covers the tab, the carriage return, U+00A0 and U+3000, but blanks inside the word
// still spoil it. The rows with a NUL give std::string an explicit length, since the literal would
// otherwise end there: "\0stop\n" is 6 bytes and no stop, because NUL is not trimmed. Bytes that
// are not valid UTF-8 spoil their own line but not the next one.
INSTANTIATE_TEST_SUITE_P(
    Table, StopLineTest,
    ::testing::Values(StopCase{"stop\n", true, false}, StopCase{"STOP\n", true, false},
                      StopCase{"  \tStOp \t\n", true, false}, StopCase{"\u3000stop\u00A0\n", true, false},
                      StopCase{"stop", false, true}, StopCase{"hello\nstop\n", true, false},
                      StopCase{"stop now\n", false, false}, StopCase{"st op\n", false, false},
                      StopCase{"stop\r\n", true, false}, StopCase{"StOp \r\n", true, false}, StopCase{"\n\n", false, false},
                      StopCase{longBlanks + "stop" + longBlanks + "\n", true, false},
                      StopCase{"st" + longBlanks + "op\n", false, false},
                      StopCase{"stop" + ideographicSpaces + "\n", true, false},
                      StopCase{"stop" + longBlanks + "\r\n", true, false},
                      StopCase{std::string(200000, 'x') + "\nstop\n", true, false},
                      StopCase{std::string("\0stop\n", 6), false, false},
                      StopCase{std::string("\xff\xfe\x00\x01\n", 5) + "stop", false, true}));

TEST(StopLineTest, BytesMayArriveOneAtATime) {
  StopLineReader reader;
  const std::string input = "ignored\n  sTop  \n";
  bool stopped = false;
  // take() stands first so that it runs for every byte; with the operands swapped, the short
  // circuit would stop feeding the reader after a stop.
  for (char c : input) stopped = reader.take(&c, 1) || stopped;
  EXPECT_TRUE(stopped);
}

struct CommandCase {
  std::string input;
  std::vector<SourceCommand> commands;

  // Shows at most 40 characters of the input, since one row holds 200,000 blanks.
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.input.substr(0, 40)); }
};

class SourceCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(SourceCommandTest, HandsOnMuteAndUnmuteLinesOnly) {
  std::vector<SourceCommand> seen;
  StopLineReader reader([&seen](const SourceCommand& command) { seen.push_back(command); });
  EXPECT_FALSE(reader.take(GetParam().input.data(), GetParam().input.size()));
  // finish() also hands on a command in an unterminated last line, as in "mute you\nunmute you",
  // and still returns false because that is no stop.
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(seen, GetParam().commands);
}

// In the expected commands, true is mute and false is unmute. The source is lower-cased, empty
// when absent, and passed on even if unknown, as "someone" is. A third word, a longer first word
// or a 200-character source yields no command, while long blanks around a command do no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, SourceCommandTest,
    ::testing::Values(CommandCase{"mute them\n", {{true, "them"}}},
                      CommandCase{"  UNMUTE\tYou \r\n", {{false, "you"}}},
                      CommandCase{"mute\n", {{true, ""}}},
                      CommandCase{"mute someone\n", {{true, "someone"}}},
                      CommandCase{"mute you\nunmute you", {{true, "you"}, {false, "you"}}},
                      CommandCase{"mute you them\n", {}}, CommandCase{"muted\n", {}},
                      CommandCase{"please mute\n", {}}, CommandCase{"mutethem\n", {}},
                      CommandCase{"mute " + std::string(200, 'x') + "\n", {}},
                      CommandCase{longBlanks + "mute them" + longBlanks + "\n", {{true, "them"}}}));

}  // namespace
}  // namespace vozeraz

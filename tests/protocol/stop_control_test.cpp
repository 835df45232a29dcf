#include "protocol/stop_control.hpp"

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
  if (!early) {
    EXPECT_EQ(reader.finish(), GetParam().stopsAtEnd);
  }
}

const std::string longBlanks(100000, ' ');
std::string repeated(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}
const std::string ideographicSpaces = repeated("\u3000", 1000);  // three bytes each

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
  for (char c : input) stopped = reader.take(&c, 1) || stopped;
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace vozeraz

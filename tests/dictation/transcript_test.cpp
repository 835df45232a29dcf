#include "dictation/transcript.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

class TranscriptTest : public ::testing::Test {
 protected:
  double now = 1000;
  Transcript transcript{[this] { return now; }};
};

TEST_F(TranscriptTest, AppendTrimsAndIgnoresBlankText) {
  transcript.append("  hello\n");
  now += 5;
  transcript.append("   ");
  transcript.append("");
  transcript.append("\u00A0\u2028");
  EXPECT_EQ(transcript.text(), "hello");
  EXPECT_EQ(transcript.flushIfIdle(5), "hello");  // blank appends did not mark activity
}

TEST_F(TranscriptTest, TextJoinsWithSpacesAndTurnsLineFeedsIntoSpaces) {
  transcript.append("first");
  transcript.append("two\nwords");
  EXPECT_EQ(transcript.text(), "first two words");
  EXPECT_EQ(transcript.text(), "first two words");  // reading changes nothing
}

TEST_F(TranscriptTest, NewTranscriptIsEmptyAndNeverFlushes) {
  EXPECT_EQ(transcript.text(), "");
  EXPECT_EQ(transcript.flushIfIdle(0), std::nullopt);
  EXPECT_EQ(transcript.flushIfIdle(-1), std::nullopt);
}

struct FlushCase {
  double silence;      // seconds since the last append
  double idleSeconds;
  bool flushes;
};

class FlushTest : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushTest, FlushesOnceAfterTheIdleTime) {
  double now = 50;
  Transcript transcript([&] { return now; });
  transcript.append("hello there");
  now += GetParam().silence;
  const auto flushed = transcript.flushIfIdle(GetParam().idleSeconds);
  if (GetParam().flushes) {
    EXPECT_EQ(flushed, "hello there");
    EXPECT_EQ(transcript.flushIfIdle(GetParam().idleSeconds), std::nullopt);
    EXPECT_EQ(transcript.text(), "");
  } else {
    EXPECT_EQ(flushed, std::nullopt);
    EXPECT_EQ(transcript.text(), "hello there");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FlushTest,
                         ::testing::Values(FlushCase{1.9, 2.0, false}, FlushCase{2.0, 2.0, true},
                                           FlushCase{7.0, 2.0, true}, FlushCase{0.0, 0.0, true},
                                           FlushCase{0.0, -1.0, true}, FlushCase{100, NAN, false}));

TEST_F(TranscriptTest, TextOfASourceThatNeverFallsSilentWaitsAtMostTheLongestHold) {
  transcript.append("a lecture");
  for (int i = 0; i + 1 < Transcript::longestHoldSeconds; ++i) {
    now += 1;
    transcript.touch();  // partial results all along
    EXPECT_EQ(transcript.flushIfIdle(2), std::nullopt);
  }
  now += 1;
  transcript.touch();
  transcript.append("goes on");
  EXPECT_EQ(transcript.flushIfIdle(2), "a lecture goes on");
  // A longer idle time holds longer.
  transcript.append("and on");
  now += Transcript::longestHoldSeconds;
  transcript.touch();
  EXPECT_EQ(transcript.flushIfIdle(20), std::nullopt);
  now += 20 - Transcript::longestHoldSeconds;
  EXPECT_EQ(transcript.flushIfIdle(20), "and on");
}

TEST_F(TranscriptTest, TouchPostponesTheFlush) {
  transcript.append("hello");
  now += 1.5;
  transcript.touch();
  now += 1.0;
  EXPECT_EQ(transcript.flushIfIdle(2), std::nullopt);
  now += 1.0;
  EXPECT_EQ(transcript.flushIfIdle(2), "hello");
}

}  // namespace
}  // namespace vozeraz

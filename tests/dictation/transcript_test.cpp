/*
 * Checks when a transcript gives out its text and what that text looks like. Each test appends
 * utterances, moves a variable clock by hand and asks for a flush with some idle time. No test
 * really waits, because the transcript gets its time from a callback that reads that variable.
 * Appending and touching both bear on when text is due, and a successful flush empties the
 * transcript.
 */
#include "dictation/transcript.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

// The text of what a flush gave out, if anything.
std::optional<std::string> flushedText(const std::optional<std::vector<Utterance>>& flushed) {
  if (!flushed) return std::nullopt;
  return joinedText(*flushed);
}

class TranscriptTest : public ::testing::Test {
 protected:
  // The transcript's clock reads this member at each call, so adding to it is how a test lets time
  // pass.
  double now = 1000;
  Transcript transcript{[this] { return now; }};
};

TEST_F(TranscriptTest, AppendTrimsAndIgnoresBlankText) {
  transcript.append({.text = "  hello\n"});
  now += 5;
  transcript.append({.text = "   "});
  transcript.append({.text = ""});
  transcript.append({.text = "\u00A0\u2028"});
  EXPECT_EQ(transcript.text(), "hello");
  EXPECT_EQ(flushedText(transcript.flushIfIdle(5)), "hello");  // blank appends did not mark activity
}

TEST_F(TranscriptTest, TextJoinsWithSpacesAndTurnsLineFeedsIntoSpaces) {
  transcript.append({.text = "first"});
  transcript.append({.text = "two\nwords"});
  EXPECT_EQ(transcript.text(), "first two words");
  EXPECT_EQ(transcript.text(), "first two words");  // reading changes nothing
}

TEST_F(TranscriptTest, NewTranscriptIsEmptyAndNeverFlushes) {
  EXPECT_EQ(transcript.text(), "");
  EXPECT_EQ(flushedText(transcript.flushIfIdle(0)), std::nullopt);
  // Any silence exceeds a negative idle time, so only the lack of text can hold this flush back.
  EXPECT_EQ(flushedText(transcript.flushIfIdle(-1)), std::nullopt);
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
  transcript.append({.text = "hello there"});
  now += GetParam().silence;
  const auto flushed = flushedText(transcript.flushIfIdle(GetParam().idleSeconds));
  if (GetParam().flushes) {
    EXPECT_EQ(flushed, "hello there");
    // With an idle time of 0 or -1 the silence still suffices here, so the empty result shows that
    // the first flush took the text.
    EXPECT_EQ(flushedText(transcript.flushIfIdle(GetParam().idleSeconds)), std::nullopt);
    EXPECT_EQ(transcript.text(), "");
  } else {
    EXPECT_EQ(flushed, std::nullopt);
    EXPECT_EQ(transcript.text(), "hello there");
  }
}

// The limit is inclusive: 2.0 s of silence meets an idle time of 2.0. Comparisons with NAN are
// false, so even 100 s must not flush.
INSTANTIATE_TEST_SUITE_P(Table, FlushTest,
                         ::testing::Values(FlushCase{1.9, 2.0, false}, FlushCase{2.0, 2.0, true},
                                           FlushCase{7.0, 2.0, true}, FlushCase{0.0, 0.0, true},
                                           FlushCase{0.0, -1.0, true}, FlushCase{100, NAN, false}));

TEST_F(TranscriptTest, TextOfASourceThatNeverFallsSilentWaitsAtMostTheLongestHold) {
  transcript.append({.text = "a lecture"});
  // Stops one second short of the longest hold; the step after the loop reaches it.
  for (int i = 0; i + 1 < Transcript::longestHoldSeconds; ++i) {
    now += 1;
    transcript.touch();  // partial results all along
    EXPECT_EQ(flushedText(transcript.flushIfIdle(2)), std::nullopt);
  }
  now += 1;
  transcript.touch();
  transcript.append({.text = "goes on"});
  // The touch just made leaves no silence, so the hold alone releases the text, including the
  // words appended a moment ago.
  EXPECT_EQ(flushedText(transcript.flushIfIdle(2)), "a lecture goes on");
  // A longer idle time holds longer.
  transcript.append({.text = "and on"});
  now += Transcript::longestHoldSeconds;
  transcript.touch();
  EXPECT_EQ(flushedText(transcript.flushIfIdle(20)), std::nullopt);
  // Now 20 s have passed since the append, though fewer since the touch.
  now += 20 - Transcript::longestHoldSeconds;
  EXPECT_EQ(flushedText(transcript.flushIfIdle(20)), "and on");
}

TEST_F(TranscriptTest, TouchPostponesTheFlush) {
  transcript.append({.text = "hello"});
  now += 1.5;
  transcript.touch();
  now += 1.0;
  EXPECT_EQ(flushedText(transcript.flushIfIdle(2)), std::nullopt);
  now += 1.0;
  EXPECT_EQ(flushedText(transcript.flushIfIdle(2)), "hello");
}

// A final result that comes 0.6 s after its speech stopped: the idle time counts from the
// silence, not from the result.
TEST_F(TranscriptTest, IdleTimeCountsFromWhenTheSpeechStopped) {
  transcript.append({.text = "hello"});
  transcript.touch(0.6);
  // Speech stopped at 999.4, so the silence is 0.9 s here and 1.1 s after the next step, only 0.5
  // s after the append.
  now += 0.3;
  EXPECT_EQ(flushedText(transcript.flushIfIdle(1)), std::nullopt);
  now += 0.2;
  EXPECT_EQ(flushedText(transcript.flushIfIdle(1)), "hello");
}

}  // namespace
}  // namespace vozeraz

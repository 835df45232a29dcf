/*
 * Drives an utterance limit with made-up audio and checks when it asks for the utterance to be
 * closed. One limit object is fed across successive calls within a test, so what it heard earlier
 * counts towards the later expectations.
 */
#include "speech/utterance_limit.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

constexpr double rate = 16000;

// Speech stands in as a loud tone, a pause as near silence.
std::vector<std::int16_t> tone(double seconds, double amplitude = 8000) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 220 * static_cast<double>(i) / rate));
  return samples;
}

// Feeds `seconds` in 20 ms buffers; the time at which the limit first says "close", or -1.
double closesAt(UtteranceLimit& limit, const std::vector<std::int16_t>& samples, double start = 0) {
  const std::size_t step = 320;
  for (std::size_t i = 0; i < samples.size(); i += step) {
    const std::size_t n = std::min(step, samples.size() - i);
    // The time is that of the buffer's end, so a close is seen up to 20 ms late: 320 samples at
    // 16000 Hz.
    if (limit.closeAfter(std::span(samples.data() + i, n))) return start + static_cast<double>(i + n) / rate;
  }
  return -1;
}

TEST(UtteranceLimitTest, ShortUtterancesAndEarlyPausesAreLeftToTheSpeechDetector) {
  UtteranceLimit limit(rate);
  // Two such tones and the 0.3 s pause between them come to the soft limit less 0.7 s, so even the
  // last buffer stays below it.
  const double half = UtteranceLimit::softLimitSeconds / 2 - 0.5;
  EXPECT_EQ(closesAt(limit, tone(half)), -1);
  EXPECT_EQ(closesAt(limit, tone(0.3, 10)), -1);  // a pause before the soft limit
  EXPECT_EQ(closesAt(limit, tone(half)), -1);
}

TEST(UtteranceLimitTest, ClosesAtTheFirstPauseAfterTheSoftLimit) {
  UtteranceLimit limit(rate);
  const double speech = UtteranceLimit::softLimitSeconds + 1;
  EXPECT_EQ(closesAt(limit, tone(speech)), -1);
  // The start only shifts the returned time, to count from the first tone.
  const double at = closesAt(limit, tone(0.5, 10), speech);
  EXPECT_GE(at, speech + UtteranceLimit::pauseSeconds);
  EXPECT_LE(at, speech + UtteranceLimit::pauseSeconds + 0.03);
}

TEST(UtteranceLimitTest, ClosesAtTheHardLimitWithoutAPauseAndStartsAfresh) {
  UtteranceLimit limit(rate);
  EXPECT_NEAR(closesAt(limit, tone(UtteranceLimit::hardLimitSeconds + 5)), UtteranceLimit::hardLimitSeconds, 0.03);
  // Feeding stopped at the close, so the rest of the long tone was never heard.
  limit.restart();
  EXPECT_EQ(closesAt(limit, tone(5)), -1);
}

}  // namespace
}  // namespace vozeraz

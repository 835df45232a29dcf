/*
 * Feeds sine buffers to a StreamConverter and counts the buffers and frames its callback receives.
 * The converter carries state between calls: a resampler for the current input format, which holds
 * back its last frames until the format changes or drain() is called. The expected counts
 * therefore depend on the order of the calls. The output size calculation is checked separately,
 * without a converter.
 */
#include "platform/audio/stream_converter.hpp"

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::sineBuffer;

const AudioFormat recognizerFormat{16000, 1, SampleType::int16, true};
const AudioFormat captureFormat{48000, 2, SampleType::float32, true};

// Collects what a StreamConverter hands out.
struct Collected {
  std::size_t buffers = 0;
  std::size_t frames = 0;
  // The callback keeps a pointer to this object, so the Collected must stay alive and in place
  // while the callback is in use.
  StreamConverter::Deliver deliver() {
    return [this](PcmBuffer converted) {
      EXPECT_GT(converted.frameLength(), 0u) << "an empty buffer was handed out";
      ++buffers;
      frames += converted.frameLength();
    };
  }
};

TEST(StreamConverterTest, KeepsOneConverterPerInputFormatAndDrainsAtEachChange) {
  StreamConverter converter(recognizerFormat);
  Collected out;
  converter.convert(sineBuffer(captureFormat, 4096), out.deliver());
  converter.convert(sineBuffer(captureFormat, 4096), out.deliver());
  EXPECT_EQ(converter.converterBuilds(), 1u);
  converter.convert(sineBuffer({44100, 1, SampleType::int16, true}, 4096), out.deliver());
  // Going back to 48 kHz needs a third build, because the first converter was given up when 44.1
  // kHz arrived.
  converter.convert(sineBuffer(captureFormat, 4096), out.deliver());
  EXPECT_EQ(converter.converterBuilds(), 3u);
  // Four converted buffers, and the tails of the 48 kHz and 44.1 kHz converters as their input ended.
  EXPECT_EQ(out.buffers, 6u);
}

TEST(StreamConverterTest, DrainGivesTheResamplersLastFrames) {
  StreamConverter converter(recognizerFormat);
  Collected out;
  for (int i = 0; i < 10; ++i) converter.convert(sineBuffer(captureFormat, 4800), out.deliver());  // one second
  EXPECT_LT(out.frames, 16000u) << "the resampler gives its output late";
  converter.drain(out.deliver());
  EXPECT_NEAR(static_cast<double>(out.frames), 16000, 2);
}

TEST(StreamConverterTest, InputInTheTargetFormatPassesThroughWhole) {
  StreamConverter converter(recognizerFormat);
  Collected out;
  converter.convert(sineBuffer(recognizerFormat, 1000), out.deliver());
  EXPECT_EQ(out.frames, 1000u);
}

TEST(StreamConverterTest, UnconvertibleFormatFailsOnceThenIsDroppedUntilAnotherComes) {
  StreamConverter converter(recognizerFormat);
  Collected out;
  const AudioFormat absurd{1e9, 2, SampleType::float32, true};
  EXPECT_THROW(converter.convert(sineBuffer(absurd, 512), out.deliver()), Failure);
  EXPECT_NO_THROW(converter.convert(sineBuffer(absurd, 512), out.deliver()));
  // The failed attempt counts as a build. A count still at 1 shows that the second buffer was
  // dropped without another attempt.
  EXPECT_EQ(converter.converterBuilds(), 1u);
  EXPECT_EQ(out.buffers, 0u);
  converter.convert(sineBuffer(captureFormat, 4096), out.deliver());  // another format is handled afresh
  EXPECT_EQ(out.buffers, 1u);
}

TEST(OutputCapacityTest, FollowsTheRateRatioPlusSlack) {
  // 4096 * 16000 / 48000 is 1365.33; with 1024 frames of slack, cut to a whole number, that gives
  // 2389.
  EXPECT_EQ(outputCapacity(16000, 48000, 4096), 2389u);
  EXPECT_EQ(outputCapacity(16000, 48000, 0), 1024u);
  EXPECT_EQ(outputCapacity(16000, 0, 4096), std::nullopt);
  // The ratio gives about 6.6e307 frames, still a finite double but far beyond any integer frame
  // count, so a check for infinity alone would not catch it.
  EXPECT_EQ(outputCapacity(16000, 1e-300, 4096), std::nullopt);
}

}  // namespace
}  // namespace vozeraz

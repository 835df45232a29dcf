/*
 * Checks which format pairs AudioConverter accepts, and then what it does with the samples:
 * mixing, resampling, holding back frames that do not fit, draining and clamping. The tests feed
 * small buffers with known values or counts, so that a lost, repeated or wrongly scaled frame
 * shows in the result. Convert and drain both set the output's frame length, which is what the
 * tests count by.
 */
#include "platform/audio/audio_converter.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace vozeraz {
namespace {

struct PairCase {
  AudioFormat from, to;
  bool supported;
};

class ConverterPairTest : public ::testing::TestWithParam<PairCase> {};

// A refused pair gives a null pointer rather than an exception, so one comparison serves both
// outcomes.
TEST_P(ConverterPairTest, BuildsOrRefuses) {
  EXPECT_EQ(AudioConverter::make(GetParam().from, GetParam().to) != nullptr, GetParam().supported);
}

const AudioFormat speech{16000, 1, SampleType::int16, true};

// Any channel count tried here may go to mono, and mono to stereo, but six channels to two is
// refused. So are a rate of zero, NaN or 1e9 and a format without channels.
INSTANTIATE_TEST_SUITE_P(
    Table, ConverterPairTest,
    ::testing::Values(PairCase{{48000, 2, SampleType::float32, true}, speech, true},
                      PairCase{{44100, 6, SampleType::int32, false}, speech, true},
                      PairCase{speech, speech, true}, PairCase{{16000, 1, SampleType::int16, true}, {48000, 2, SampleType::float32, true}, true},
                      PairCase{{48000, 6, SampleType::float32, true}, {48000, 2, SampleType::float32, true}, false},
                      PairCase{{0, 2, SampleType::float32, true}, speech, false},
                      PairCase{{NAN, 2, SampleType::float32, true}, speech, false},
                      PairCase{{1e9, 2, SampleType::float32, true}, speech, false},
                      PairCase{{48000, 0, SampleType::float32, true}, speech, false}));

TEST(AudioConverterTest, EqualRatesPassFramesThroughExactly) {
  const AudioFormat from{16000, 2, SampleType::int16, false};
  const AudioFormat to{16000, 1, SampleType::float32, false};
  auto converter = AudioConverter::make(from, to);
  PcmBuffer in = *PcmBuffer::make(from, 3);
  // Values that floats hold exactly, so the results can be compared without a tolerance: -32768
  // and 0 become -1.0 and 0.0 and average to -0.5; 0 and 8192 become 0.0 and 0.25 and average to
  // 0.125.
  const std::int16_t left[] = {16384, -32768, 0}, right[] = {16384, 0, 8192};
  for (int f = 0; f < 3; ++f) {
    in.channelData<std::int16_t>(0)[f] = left[f];
    in.channelData<std::int16_t>(1)[f] = right[f];
  }
  in.setFrameLength(3);
  PcmBuffer out = *PcmBuffer::make(to, 8);
  converter->convert(in, out);
  ASSERT_EQ(out.frameLength(), 3u);
  EXPECT_EQ(out.channelData<float>(0)[0], 0.5f);   // the mix averages the channels
  EXPECT_EQ(out.channelData<float>(0)[1], -0.5f);
  EXPECT_EQ(out.channelData<float>(0)[2], 0.125f);
}

TEST(AudioConverterTest, ResamplingKeepsStateAcrossCalls) {
  const AudioFormat from{48000, 1, SampleType::float32, true};
  const AudioFormat to{16000, 1, SampleType::int16, true};
  auto converter = AudioConverter::make(from, to);
  std::size_t produced = 0;
  double phase = 0;
  // 50 blocks of 4800 frames are 240000 at 48000 Hz, five seconds, which makes 80000 at 16000 Hz.
  // One converter takes them all, so its delay may be missing once, not once per block.
  for (int block = 0; block < 50; ++block) {
    PcmBuffer in = *PcmBuffer::make(from, 4800);
    for (int f = 0; f < 4800; ++f, phase += 2 * M_PI * 300 / 48000)
      in.channelData<float>(0)[f] = static_cast<float>(0.5 * std::sin(phase));
    in.setFrameLength(4800);
    // A block yields about 1600 frames; the extra 1024 leave room for any that come late from the
    // block before.
    PcmBuffer out = *PcmBuffer::make(to, 1600 + 1024);
    converter->convert(in, out);
    produced += out.frameLength();
  }
  // Five seconds in, five seconds out, less the resampler's fixed delay (a few ms)...
  EXPECT_GT(produced, 80000u - 1000u);
  EXPECT_LE(produced, 80000u);
  // ...which draining the ended input gives out, in buffers of any size.
  for (PcmBuffer tail = *PcmBuffer::make(to, 64);;) {
    // The same small buffer is refilled until a drain leaves it empty, the sign that nothing is
    // left.
    converter->drain(tail);
    if (tail.frameLength() == 0) break;
    produced += tail.frameLength();
  }
  EXPECT_NEAR(static_cast<double>(produced), 80000, 1);
}

TEST(AudioConverterTest, OutputTooSmallKeepsTheRestForTheNextCall) {
  const AudioFormat format{16000, 1, SampleType::float32, true};
  auto converter = AudioConverter::make(format, format);
  PcmBuffer in = *PcmBuffer::make(format, 100);
  // Each sample holds its own index, so the value 60 at the head of the second output proves that
  // no frame was skipped or repeated.
  for (int f = 0; f < 100; ++f) in.channelData<float>(0)[f] = static_cast<float>(f);
  in.setFrameLength(100);
  PcmBuffer out = *PcmBuffer::make(format, 60);
  converter->convert(in, out);
  EXPECT_EQ(out.frameLength(), 60u);
  // An input of no frames only fetches what waits: 100 went in, 60 came out, 40 remain.
  PcmBuffer none = *PcmBuffer::make(format, 0);
  converter->convert(none, out);
  ASSERT_EQ(out.frameLength(), 40u);
  EXPECT_EQ(out.channelData<float>(0)[0], 60.0f);
}

TEST(AudioConverterTest, DrainingWithoutResamplingGivesWhatWaits) {
  const AudioFormat format{16000, 1, SampleType::float32, true};
  auto converter = AudioConverter::make(format, format);
  PcmBuffer in = *PcmBuffer::make(format, 100);
  in.setFrameLength(100);
  PcmBuffer out = *PcmBuffer::make(format, 60);
  converter->convert(in, out);
  converter->drain(out);
  EXPECT_EQ(out.frameLength(), 40u);
  // The first drain gave the 40 frames left of 100, so this one finds none. Draining ends the
  // input for good, and a later convert throws.
  converter->drain(out);
  EXPECT_EQ(out.frameLength(), 0u);
  EXPECT_THROW(converter->convert(in, out), Failure);
}

TEST(AudioConverterTest, IntegerOutputClampsAndRounds) {
  const AudioFormat from{16000, 1, SampleType::float32, true};
  const AudioFormat to{16000, 1, SampleType::int16, true};
  auto converter = AudioConverter::make(from, to);
  PcmBuffer in = *PcmBuffer::make(from, 4);
  // 2.0 and -2.0 lie beyond full scale and must stop at the limits of 16 bits instead of wrapping
  // round; 0.5 becomes 0.5 * 32768 = 16384.
  const float values[] = {2.0f, -2.0f, 0.5f, NAN};
  for (int f = 0; f < 4; ++f) in.channelData<float>(0)[f] = values[f];
  in.setFrameLength(4);
  PcmBuffer out = *PcmBuffer::make(to, 4);
  converter->convert(in, out);
  EXPECT_EQ(out.channelData<std::int16_t>(0)[0], 32767);
  EXPECT_EQ(out.channelData<std::int16_t>(0)[1], -32768);
  EXPECT_EQ(out.channelData<std::int16_t>(0)[2], 16384);
  EXPECT_EQ(out.channelData<std::int16_t>(0)[3], -32768);  // NaN: the lowest value, never undefined
}

}  // namespace
}  // namespace vozeraz

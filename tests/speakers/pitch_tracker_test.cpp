/*
 * Feeds PcmBuffers to a PitchTracker and reads back what it measured. add() turns the first
 * channel into float samples and cuts them into windows of 2048; a voiced window leaves one pitch,
 * and the remainder waits for the next buffer. take() returns a pitch for what was gathered and
 * empties both the pitches and the waiting samples. One test calls the two from different threads,
 * so they must guard that shared state.
 */
#include "speakers/pitch_tracker.hpp"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

// T must be the C++ type that matches the SampleType, since the samples are written through
// channelData<T>(). The stride steps over the other channels' samples.
template <class T>
PcmBuffer constant(SampleType type, T value, std::uint32_t frames, std::uint32_t channels = 1) {
  PcmBuffer buffer = *PcmBuffer::make(AudioFormat{16000, channels, type, true}, frames);
  for (std::uint32_t c = 0; c < channels; ++c)
    for (std::uint32_t f = 0; f < frames; ++f) buffer.channelData<T>(c)[f * buffer.stride()] = value;
  buffer.setFrameLength(frames);
  return buffer;
}

PcmBuffer tone(double hz, std::uint32_t frames) {
  PcmBuffer buffer = *PcmBuffer::make(AudioFormat{16000, 1, SampleType::float32, true}, frames);
  for (std::uint32_t f = 0; f < frames; ++f)
    buffer.channelData<float>(0)[f] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * f / 16000));
  buffer.setFrameLength(frames);
  return buffer;
}

TEST(PitchTrackerTest, IntegerSamplesAreScaledToHalf) {
  // Half of full scale in each type: 16384 / 32768 and 1073741824 / 2147483648 are both 0.5. The
  // 100 samples are too few for a window, so they stay readable in waitingSamples().
  for (auto buffer : {constant<std::int16_t>(SampleType::int16, 16384, 100),
                      constant<std::int32_t>(SampleType::int32, 1073741824, 100),
                      constant<float>(SampleType::float32, 0.5f, 100)}) {
    PitchTracker tracker;
    tracker.add(buffer);
    EXPECT_EQ(tracker.waitingSamples(), std::vector<float>(100, 0.5f));
  }
}

TEST(PitchTrackerTest, WindowsAreCutBackToBackAcrossBuffers) {
  PitchTracker tracker;
  // 3000 samples make one window of 2048 and leave 952 waiting; the window spans all three
  // buffers.
  for (int i = 0; i < 3; ++i) tracker.add(tone(200, 1000));
  EXPECT_EQ(tracker.pitchCount(), 1u);
  EXPECT_EQ(tracker.waitingSamples().size(), 952u);
  EXPECT_EQ(tracker.take(), 200.0);
  EXPECT_TRUE(tracker.waitingSamples().empty());  // the partial window is thrown away too
  EXPECT_EQ(tracker.take(), std::nullopt);
}

TEST(PitchTrackerTest, OnlyTheFirstChannelIsMeasured) {
  PcmBuffer stereo = constant<float>(SampleType::float32, 0.0f, 2048, 2);
  // Channels are interleaved, so the second channel's samples lie two apart. The tone fills a
  // whole window there while the first channel stays silent; mixing the channels would yield a
  // pitch.
  for (std::uint32_t f = 0; f < 2048; ++f)
    stereo.channelData<float>(1)[f * 2] = static_cast<float>(0.5 * std::sin(2 * M_PI * 200 * f / 16000));
  PitchTracker tracker;
  tracker.add(stereo);
  EXPECT_EQ(tracker.take(), std::nullopt);
}

TEST(UpperMedianTest, TakesTheUpperMiddle) {
  // Sorted, these are 100, 120, 180 and 200. With an even count the higher of the two middle
  // values is taken, not their mean of 150.
  EXPECT_EQ(upperMedian({120, 200, 180, 100}), 180.0);
  EXPECT_EQ(upperMedian({150}), 150.0);
  EXPECT_EQ(upperMedian({}), std::nullopt);
  EXPECT_EQ(upperMedian({16000.0 / 84, 200.0, 16000.0 / 76}), 200.0);
}

// The capture thread adds while the main executor takes: run under ThreadSanitizer.
TEST(PitchTrackerTest, AddAndTakeFromTwoThreads) {
  PitchTracker tracker;
  std::thread capture([&] {
    for (int i = 0; i < 200; ++i) tracker.add(tone(180, 700));
  });
  std::vector<double> taken;
  for (int i = 0; i < 200; ++i)
    if (auto pitch = tracker.take()) taken.push_back(*pitch);
  capture.join();
  // Each take() throws the partial window away, so how many whole ones the race left is open;
  // whatever it took was the tone's pitch. Then a whole window on one thread: measured, taken.
  for (double pitch : taken) EXPECT_NEAR(pitch, 180, 9) << "a take() saw a torn window or a lost update";
  // Clears what the race left behind, so that the 4096 samples below form exactly two windows and
  // no older samples mix in.
  tracker.take();
  tracker.add(tone(180, 4096));
  const auto last = tracker.take();
  ASSERT_TRUE(last.has_value());
  EXPECT_NEAR(*last, 180, 9);
  EXPECT_EQ(tracker.pitchCount(), 0u);
}

}  // namespace
}  // namespace vozeraz

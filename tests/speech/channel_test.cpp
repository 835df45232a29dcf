/*
 * Feeds synthetic sine buffers into a channel and checks what reaches a scripted recogniser, so
 * conversion, flushing and speaker labels are tested without a real decoder. A test makes a
 * channel, feeds or finishes it, then compares the counts kept by the recogniser or the channel's
 * own results. The io_context only lends its executor: no test here runs it, so the results must
 * be there as soon as feed() or finish() returns.
 */
#include "speech/channel.hpp"

#include <cmath>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes/scripted_speech_service.hpp"

namespace vozeraz {
namespace {

const AudioFormat recognizerFormat{16000, 1, SampleType::int16, true};
const AudioFormat captureFormat{48000, 2, SampleType::float32, true};

// Writes the same tone to each channel. Frame f of a channel lies at f * stride(), so the loop
// needs no knowledge of the layout. Integer samples are scaled by the type's maximum: the default
// amplitude 0.5 peaks near 16383 in int16, and an amplitude above 1 would not fit.
PcmBuffer sine(const AudioFormat& format, std::uint32_t frames, double hz = 200, double amplitude = 0.5) {
  PcmBuffer buffer = *PcmBuffer::make(format, frames);
  for (std::uint32_t c = 0; c < format.channelCount; ++c) {
    for (std::uint32_t f = 0; f < frames; ++f) {
      const double v = amplitude * std::sin(2 * M_PI * hz * f / format.sampleRateHz);
      const std::size_t i = f * buffer.stride();
      switch (format.sampleType) {
        case SampleType::float32: buffer.channelData<float>(c)[i] = static_cast<float>(v); break;
        case SampleType::int16: buffer.channelData<std::int16_t>(c)[i] = static_cast<std::int16_t>(v * 32767); break;
        case SampleType::int32: buffer.channelData<std::int32_t>(c)[i] = static_cast<std::int32_t>(v * 2147483647); break;
      }
    }
  }
  buffer.setFrameLength(frames);
  return buffer;
}

class ChannelTest : public ::testing::Test {
 protected:
  // The channel is built straight in the caller's variable and is given the fixture's service and
  // executor, so it must not outlive the test.
  Channel make(ChannelRole role) {
    return Channel(role, Locale("en-US"), recognizerFormat, speech, io.get_executor());
  }
  // at() throws when no such recogniser was started, which fails the test instead of reading past
  // the end.
  testing::ScriptedRecognizer& recognizer(std::size_t i = 0) { return *speech.started.at(i); }

  asio::io_context io;
  testing::ScriptedSpeechService speech;
};

TEST_F(ChannelTest, KeepsOneConverterPerInputFormat) {
  Channel channel = make(ChannelRole::them);
  channel.feed(sine(captureFormat, 4096));
  channel.feed(sine(captureFormat, 4096));
  EXPECT_EQ(channel.converterBuilds(), 1u);
  const AudioFormat other{44100, 1, SampleType::int16, true};
  channel.feed(sine(other, 4096));
  channel.feed(sine(captureFormat, 4096));
  // Going back to 48 kHz builds a third converter: only the one for the latest format is kept, and
  // a change of format ends the one before it.
  EXPECT_EQ(channel.converterBuilds(), 3u);
  // Four converted buffers, and the tails of the 48 kHz and 44.1 kHz converters as their input ended.
  EXPECT_EQ(recognizer().buffersQueued(), 6u);
}

TEST_F(ChannelTest, FinishingGivesTheResamplersLastFrames) {
  Channel channel = make(ChannelRole::dictation);
  for (int i = 0; i < 10; ++i) channel.feed(sine(captureFormat, 4800));  // one second
  EXPECT_LT(recognizer().framesQueued(), 16000u) << "the resampler gives its output late";
  channel.finish();
  EXPECT_NEAR(static_cast<double>(recognizer().framesQueued()), 16000, 2);
}

TEST_F(ChannelTest, InputAlreadyInTheRecognizerFormatPassesThroughWhole) {
  Channel channel = make(ChannelRole::dictation);
  channel.feed(sine(recognizerFormat, 1000));
  EXPECT_EQ(recognizer().framesQueued(), 1000u);
}

TEST_F(ChannelTest, UnconvertibleFormatIsDroppedWithoutRetry) {
  Channel channel = make(ChannelRole::them);
  const AudioFormat absurd{1e9, 2, SampleType::float32, true};
  channel.feed(sine(absurd, 512));
  channel.feed(sine(absurd, 512));
  // The count includes the failed attempt and stays at 1 after the second buffer, so the channel
  // remembers a format it could not convert.
  EXPECT_EQ(channel.converterBuilds(), 1u);
  EXPECT_EQ(recognizer().buffersQueued(), 0u);
  channel.feed(sine(captureFormat, 4096));  // another format is handled afresh
  EXPECT_EQ(recognizer().buffersQueued(), 1u);
}

TEST_F(ChannelTest, ZeroFramesQueueNothingAndMeasureNothing) {
  Channel channel = make(ChannelRole::them);
  PcmBuffer empty = *PcmBuffer::make(captureFormat, 0);
  channel.feed(empty);
  EXPECT_EQ(recognizer().buffersQueued(), 0u);
  EXPECT_EQ(channel.takePitch(), std::nullopt);
}

TEST_F(ChannelTest, BufferAfterFinishGoesNowhere) {
  Channel channel = make(ChannelRole::them);
  channel.finish();
  channel.feed(sine(captureFormat, 4096));
  EXPECT_EQ(recognizer().buffersQueued(), 1u);  // converted and offered; the recogniser discards it
}

TEST(OutputCapacityTest, FollowsTheRateRatioPlusSlack) {
  // 4096 * 16000 / 48000 is 1365.33, cut to 1365, plus 1024 frames of slack. The slack alone
  // remains for empty input. An input rate of 0 has no ratio, and 1e-300 would ask for about
  // 6.6e307 frames, so both give no capacity.
  EXPECT_EQ(outputCapacity(16000, 48000, 4096), 2389u);
  EXPECT_EQ(outputCapacity(16000, 48000, 0), 1024u);
  EXPECT_EQ(outputCapacity(16000, 0, 4096), std::nullopt);
  EXPECT_EQ(outputCapacity(16000, 1e-300, 4096), std::nullopt);
}

TEST_F(ChannelTest, SpeakerLabelByChannelLabel) {
  SpeakerBook book;
  Channel them = make(ChannelRole::them);
  // Twelve buffers of 4096 frames are 1.024 s of a 150 Hz tone, enough to measure a pitch and so
  // to number a speaker.
  for (int i = 0; i < 12; ++i) them.feed(sine(captureFormat, 4096, 150));
  EXPECT_EQ(them.speakerLabel(book), "speaker 1");
  EXPECT_EQ(them.takePitch(), std::nullopt);  // the label took the measurements
  Channel you = make(ChannelRole::you);
  EXPECT_EQ(you.speakerLabel(book), "you");
  Channel mic = make(ChannelRole::dictation);
  EXPECT_EQ(mic.speakerLabel(book), "");
  // Only the them channel entered a voice in the book; the other two roles get their labels
  // without it.
  EXPECT_EQ(book.centroids().size(), 1u);
}

}  // namespace
}  // namespace vozeraz

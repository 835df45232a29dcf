#include "dictation/channel.hpp"

#include <algorithm>
#include <random>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fakes/scripted_speech_service.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

using testing::sineBuffer;

const AudioFormat recognizerFormat{16000, 1, SampleType::int16, true};
const AudioFormat captureFormat{48000, 2, SampleType::float32, true};

class ChannelTest : public ::testing::Test {
 protected:
  Channel make(ChannelRole role) {
    return Channel(role, Locale("en-US"), recognizerFormat, speech, io.get_executor());
  }
  testing::ScriptedRecognizer& recognizer(std::size_t i = 0) { return *speech.started.at(i); }

  asio::io_context io;
  testing::ScriptedSpeechService speech;
};

TEST_F(ChannelTest, FinishingQueuesEveryConvertedFrameWithTheResamplersLast) {
  Channel channel = make(ChannelRole::dictation);
  for (int i = 0; i < 10; ++i) channel.feed(sineBuffer(captureFormat, 4800));  // one second
  channel.finish();
  EXPECT_NEAR(static_cast<double>(recognizer().framesQueued()), 16000, 2);
}

TEST_F(ChannelTest, EachChangeOfInputFormatBuildsAConverter) {
  Channel channel = make(ChannelRole::them);
  channel.feed(sineBuffer(captureFormat, 4096));
  channel.feed(sineBuffer(captureFormat, 4096));
  channel.feed(sineBuffer({44100, 1, SampleType::int16, true}, 4096));
  channel.feed(sineBuffer(captureFormat, 4096));
  channel.finish();
  EXPECT_EQ(channel.converterBuilds(), 3u);
}

// Dropped audio is reported once, with why; what can be converted still passes.
TEST_F(ChannelTest, UnconvertibleBuffersAreDroppedReportedOnceAndTheOthersStillPass) {
  Channel channel = make(ChannelRole::them);
  std::vector<std::string> reports;  // the channel's thread, then read after finish()
  channel.onAudioDropped([&reports](const std::string& description) { reports.push_back(description); });
  const AudioFormat unconvertible{1e9, 2, SampleType::float32, true};
  channel.feed(sineBuffer(unconvertible, 512));
  channel.feed(sineBuffer(recognizerFormat, 1000));
  channel.feed(sineBuffer(unconvertible, 512));
  channel.finish();
  EXPECT_EQ(recognizer().framesQueued(), 1000u);
  EXPECT_EQ(reports, std::vector<std::string>{"audio as " + unconvertible.description() + " cannot be converted"});
}

// A muted channel keeps time (its frames still reach the recogniser) but hears nothing, and
// measures no pitch and no voice signature that could later pick a speaker.
TEST_F(ChannelTest, MutedAudioReachesNeitherRecogniserNorVoiceMeasures) {
  Channel channel = make(ChannelRole::them);
  channel.setMuted(true);
  for (int i = 0; i < 12; ++i) channel.feed(sineBuffer(captureFormat, 4096, 150));
  channel.waitUntilFed();
  EXPECT_GT(recognizer().framesQueued(), 16000u);
  EXPECT_EQ(recognizer().soundingFramesQueued(), 0u);
  const SegmentVoice muted = channel.takeVoice();
  EXPECT_EQ(muted.pitchHz, std::nullopt);
  EXPECT_EQ(muted.signature.frames, 0u);

  channel.setMuted(false);
  for (int i = 0; i < 12; ++i) channel.feed(sineBuffer(captureFormat, 4096, 150));
  channel.finish();
  EXPECT_GT(recognizer().soundingFramesQueued(), 8000u);
  const SegmentVoice heard = channel.takeVoice();
  EXPECT_NE(heard.pitchHz, std::nullopt);
  EXPECT_GT(heard.signature.frames, 90u);  // about a second of tone, every frame of it
}

// The mute goes with the audio captured while it held, even where the channel's thread has not
// reached that audio when the host unmutes.
TEST_F(ChannelTest, AudioCapturedMutedStaysMutedWhenUnmutedBeforeItIsHandled) {
  Channel channel = make(ChannelRole::them);
  channel.setMuted(true);
  for (int i = 0; i < 12; ++i) channel.feed(sineBuffer(captureFormat, 4096, 150));
  channel.setMuted(false);
  for (int i = 0; i < 12; ++i) channel.feed(sineBuffer(captureFormat, 4096, 150, 0.0));  // silence
  channel.finish();
  EXPECT_LT(recognizer().soundingFramesQueued(), 100u) << "muted audio reached the recogniser";
  EXPECT_EQ(channel.takeVoice().pitchHz, std::nullopt);
}

// The echo canceller holds the microphone up to seconds at a call's start, while the far end
// plays: the audio captured muted is silenced before it, and stays silent when it comes out
// after an unmute.
TEST_F(ChannelTest, MutedAudioHeldByTheEchoCancellerStaysMuted) {
  Channel channel = make(ChannelRole::you);
  auto farEnd = std::make_shared<FarEndHistory>(16000 * 5);
  const std::vector<std::int16_t> playing(16000 * 3, 8000);  // the far end talks throughout
  farEnd->append(playing);
  channel.cancelEchoOf(farEnd, EchoCanceller::Settings{});
  channel.setMuted(true);
  for (int i = 0; i < 10; ++i) channel.feed(sineBuffer(captureFormat, 4800, 150));  // a second of the user
  channel.waitUntilFed();
  channel.setMuted(false);
  for (int i = 0; i < 10; ++i) channel.feed(sineBuffer(captureFormat, 4800, 150, 0.0));
  channel.finish();
  EXPECT_NEAR(static_cast<double>(recognizer().framesQueued()), 32000, 2);
  EXPECT_LT(recognizer().soundingFramesQueued(), 100u) << "muted audio reached the recogniser";
}

// Muted while the far end talks, once the canceller has found its echo: the canceller hears the
// microphone as it is (on silence its filter would hand out the echo it expects, a copy of the
// remote voice), and what it gives out of the muted time is silent.
TEST_F(ChannelTest, AMutedMicrophoneOnSpeakersWritesNothingOfTheRemoteVoice) {
  Channel channel = make(ChannelRole::you);
  // Five seconds of the far end in syllables of noise, and its echo 100 ms later, 6 dB down.
  std::minstd_rand random(3);
  std::normal_distribution<double> noise(0, 3000);
  std::vector<std::int16_t> far(16000 * 5, 0);
  for (std::size_t at = 0; at + 4000 <= far.size(); at += 4000)
    for (std::size_t i = 0; i < 2400; ++i) far[at + i] = static_cast<std::int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
  auto farEnd = std::make_shared<FarEndHistory>(far.size());
  farEnd->append(far);
  channel.cancelEchoOf(farEnd, EchoCanceller::Settings{});
  const auto echo = [&far](std::size_t from, std::size_t frames) {
    PcmBuffer buffer = *PcmBuffer::make(recognizerFormat, static_cast<std::uint32_t>(frames));
    buffer.setFrameLength(static_cast<std::uint32_t>(frames));
    for (std::size_t i = 0; i < frames; ++i)
      buffer.channelData<std::int16_t>(0)[i] = from + i >= 1600 ? static_cast<std::int16_t>(far[from + i - 1600] / 2) : 0;
    return buffer;
  };
  for (std::size_t at = 0; at < 16000 * 3; at += 1600) channel.feed(echo(at, 1600));  // the path is found
  channel.waitUntilFed();
  const std::size_t before = recognizer().soundingFramesQueued();
  channel.setMuted(true);
  for (std::size_t at = 16000 * 3; at < far.size(); at += 1600) channel.feed(echo(at, 1600));
  channel.finish();
  EXPECT_EQ(recognizer().framesQueued(), far.size());
  // (The canceller still held a few hundred milliseconds of the unmuted time at the mute.)
  EXPECT_LE(recognizer().soundingFramesQueued() - before, 4000u) << "the muted time reached the recogniser";
}

TEST_F(ChannelTest, ZeroFramesQueueNothingAndMeasureNothing) {
  Channel channel = make(ChannelRole::them);
  channel.feed(*PcmBuffer::make(captureFormat, 0));
  channel.finish();
  EXPECT_EQ(recognizer().buffersQueued(), 0u);
  EXPECT_EQ(channel.takeVoice().pitchHz, std::nullopt);
}

TEST_F(ChannelTest, BufferAfterFinishGoesNowhere) {
  Channel channel = make(ChannelRole::them);
  channel.finish();
  channel.feed(sineBuffer(captureFormat, 4096));
  EXPECT_EQ(recognizer().buffersQueued(), 0u);
}

TEST_F(ChannelTest, SpeakerLabelByChannelLabel) {
  SpeakerBook book;
  Channel them = make(ChannelRole::them);
  for (int i = 0; i < 12; ++i) them.feed(sineBuffer(captureFormat, 4096, 150));
  them.waitUntilFed();  // mid-session, as when a SEGMENT line takes the label
  EXPECT_EQ(them.speakerLabel(book), "speaker 1");
  const SegmentVoice left = them.takeVoice();  // the label took the measurements
  EXPECT_EQ(left.pitchHz, std::nullopt);
  EXPECT_EQ(left.signature.frames, 0u);
  Channel you = make(ChannelRole::you);
  EXPECT_EQ(you.speakerLabel(book), "you");
  Channel mic = make(ChannelRole::dictation);
  EXPECT_EQ(mic.speakerLabel(book), "");
  EXPECT_EQ(book.centroids().size(), 1u);
}

}  // namespace
}  // namespace vozeraz

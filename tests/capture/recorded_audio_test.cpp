#include "capture/recorded_audio.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

const AudioFormat stereo16{48000, 2, SampleType::int16, true};

// A hole the server reports is heard as silence of its length, so what follows keeps its place;
// it is counted, and VOZERAZ_DEBUG says so. Audio passes as it came.
TEST(RecordedAudioTest, AHoleIsSilenceOfItsLengthAndIsCounted) {
  setenv("VOZERAZ_DEBUG", "1", 1);  // the test's own environment, restored after it
  std::vector<std::int16_t> heard;
  RecordedAudio recorded(stereo16, [&heard](const PcmBuffer& buffer) {
    const auto* samples = buffer.channelData<std::int16_t>(0);
    heard.insert(heard.end(), samples, samples + buffer.frameLength() * 2);
  });
  const std::int16_t audio[] = {1, 2, 3, 4};
  ::testing::internal::CaptureStderr();
  recorded.take(audio, sizeof audio);
  recorded.take(nullptr, 480 * 4);         // 10 ms lost
  recorded.take(audio, sizeof audio - 2);  // a frame and a half: the half is left out
  const std::string debug = ::testing::internal::GetCapturedStderr();
  std::vector<std::int16_t> expected{1, 2, 3, 4};
  expected.resize(expected.size() + 960, 0);
  expected.insert(expected.end(), {1, 2});
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(recorded.frames(), 483u);
  EXPECT_EQ(recorded.holes(), 1u);
  EXPECT_EQ(recorded.lostFrames(), 480u);
  EXPECT_EQ(debug, "gap 10 ms of audio lost by the server, heard as silence (1 gap so far)\n");
}

}  // namespace
}  // namespace vozeraz

#include "speakers/voice_signature.hpp"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "speakers/cepstral_front_end.hpp"
#include "speakers/signature_tracker.hpp"
#include "speakers/speaker_book.hpp"
#include "support/test_audio.hpp"

namespace vozeraz {
namespace {

// A sentence of flite's voice, as 16 kHz mono samples.
std::vector<float> spoken(const std::string& voice, const std::string& text) {
  testing::TemporaryFolder folder;
  testing::speak(voice, text, folder / "spoken.wav");
  SF_INFO info{};
  SNDFILE* file = sf_open((folder / "spoken.wav").c_str(), SFM_READ, &info);
  EXPECT_TRUE(file && info.samplerate == 16000 && info.channels == 1);
  std::vector<float> samples(file ? static_cast<std::size_t>(info.frames) : 0);
  if (file) {
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
  }
  return samples;
}

VoiceSignature signatureOf(const std::vector<CepstralFrontEnd::Frame>& frames) {
  VoicedFrames voiced;
  for (const auto& frame : frames) voiced.add(frame);
  return voiced.signature();
}

const std::string sentence = "The museum opens early on weekends during the summer months.";

std::vector<CepstralFrontEnd::Frame> frames(const std::vector<float>& samples, std::size_t piece) {
  CepstralFrontEnd frontEnd(16000);
  std::vector<CepstralFrontEnd::Frame> result;
  for (std::size_t i = 0; i < samples.size(); i += piece)
    frontEnd.add(std::span(samples).subspan(i, std::min(piece, samples.size() - i)),
                 [&](const CepstralFrontEnd::Frame& frame) { result.push_back(frame); });
  return result;
}

// 25 ms frames every 10 ms whatever pieces the samples come in: the same frames, the same cepstra.
TEST(CepstralFrontEndTest, FramesRunAcrossPieces) {
  const auto samples = spoken("rms", sentence);
  const auto whole = frames(samples, samples.size());
  ASSERT_EQ(whole.size(), (samples.size() - 400u) / 160u + 1u);
  for (const std::size_t piece : {1u, 159u, 160u, 401u, 4096u}) {
    const auto pieces = frames(samples, piece);
    ASSERT_EQ(pieces.size(), whole.size()) << piece;
    for (std::size_t f = 0; f < whole.size(); ++f) {
      EXPECT_DOUBLE_EQ(pieces[f].loudnessDb, whole[f].loudnessDb) << piece << " frame " << f;
      for (std::size_t c = 0; c < signatureCepstra; ++c)
        ASSERT_DOUBLE_EQ(pieces[f].cepstra[c], whole[f].cepstra[c]) << piece << " frame " << f << " c" << c + 1;
    }
  }
}

// Pauses, however long, do not change what the signature says of the voice: only frames within
// 30 dB of the loud ones count. Without the gate the quiet frames' cepstra would dominate.
TEST(SignatureTest, PausesDoNotCount) {
  const auto speech = spoken("rms", sentence);
  auto paused = speech;
  std::mt19937 random(1);
  // A line's hiss 50 dB under full scale: above the absolute floor, so only the gate's distance
  // from the voice leaves it out.
  std::normal_distribution<float> hiss(0.0f, 3e-3f);
  std::vector<float> pause(48000);
  for (float& sample : pause) sample = hiss(random);
  paused.insert(paused.begin(), pause.begin(), pause.end());
  paused.insert(paused.end(), pause.begin(), pause.end());
  const VoiceSignature plain = signatureOf(frames(speech, 1600));
  const VoiceSignature withPauses = signatureOf(frames(paused, 1600));
  EXPECT_NEAR(static_cast<double>(withPauses.frames), static_cast<double>(plain.frames), 5.0);
  EXPECT_LT(voiceDistance(plain, withPauses), 0.01);
  EXPECT_EQ(VoicedFrames().signature().frames, 0u);
}

// A voice is near itself however loud and whatever it says; another voice of close pitch is far;
// a signature without frames is infinitely far from any.
TEST(SignatureTest, DistanceFollowsTheVoiceNotTheLoudnessOrTheWords) {
  auto quieter = spoken("rms", sentence);
  for (float& sample : quieter) sample *= 0.1f;
  const VoiceSignature a = signatureOf(frames(spoken("rms", sentence), 1600));
  const VoiceSignature softly = signatureOf(frames(quieter, 1600));
  const VoiceSignature otherWords = signatureOf(
      frames(spoken("rms", "Please bring three large boxes of paper to the office on Monday."), 1600));
  const VoiceSignature otherVoice = signatureOf(frames(spoken("kal16", sentence), 1600));
  EXPECT_LT(voiceDistance(a, softly), 0.05);  // what other sentences of one voice lie apart, at least
  EXPECT_LT(voiceDistance(a, otherWords), SpeakerBook::defaultMatchDistance);
  EXPECT_GT(voiceDistance(a, otherVoice), SpeakerBook::defaultMatchDistance);
  EXPECT_DOUBLE_EQ(voiceDistance(a, otherVoice), voiceDistance(otherVoice, a));
  EXPECT_TRUE(std::isinf(voiceDistance(a, VoiceSignature{})));
}

// Which frames the signature takes, by their loudness: each case a list of (loudness, count);
// frames at -10 dB carry cepstra of 1, all others of -1, so the mean tells how many of the others
// were taken.
struct GateCase {
  std::string name;
  std::vector<std::pair<double, std::size_t>> frames;
  std::size_t taken;

  friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class VoicedFramesTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(VoicedFramesTest, TakesTheFramesThatCarryVoice) {
  VoicedFrames voiced;
  std::size_t loud = 0;
  for (const auto& [loudnessDb, count] : GetParam().frames)
    for (std::size_t i = 0; i < count; ++i) {
      CepstralFrontEnd::Frame frame;
      frame.loudnessDb = loudnessDb;
      frame.cepstra.fill(loudnessDb == -10 ? 1.0 : -1.0);
      loud += loudnessDb == -10;
      voiced.add(frame);
    }
  const VoiceSignature signature = voiced.signature();
  EXPECT_EQ(signature.frames, GetParam().taken);
  if (signature.frames > 0)
    EXPECT_NEAR(signature.mean(0), (2.0 * static_cast<double>(loud) - static_cast<double>(signature.frames)) / static_cast<double>(signature.frames), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VoicedFramesTest,
    ::testing::Values(
        // Noise between words 35 dB under the voice: left out.
        GateCase{"quietNoiseLeftOut", {{-10, 100}, {-45, 300}}, 100},
        // Within 30 dB of the lower edge of the loud frames' bin, or not.
        GateCase{"rangeIsThirtyDecibels", {{-10, 100}, {-39.5, 10}, {-40.5, 10}}, 110},
        // Nothing at −60 dBFS or above: no voice at all.
        GateCase{"silenceIsNoVoice", {{-65, 300}}, 0},
        GateCase{"absoluteFloor", {{-50, 100}, {-60, 10}, {-60.5, 10}}, 110},
        // A few clicks far louder than the voice (under 5 % of the frames) do not shut it out.
        GateCase{"clicksDoNotMoveTheGate", {{-40, 100}, {0, 4}}, 104},
        // Frames that are not numbers (a damaged float recording) are left out.
        GateCase{"notANumber", {{-10, 100}, {NAN, 5}}, 100}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz

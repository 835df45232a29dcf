#include "echo/residue_gate.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

// A frame after the filter: what it holds (every sample the same), the echo estimate, and whether
// the far end played.
struct Frame {
  std::int16_t level;
  double estimate;
  bool gateable = true;
  ResidueGate::LowBand low{0, 0};  // what is left and what was taken below the low band's edge
};

struct GateCase {
  std::string name;
  double decibels;
  std::size_t reach;
  std::vector<Frame> frames;
  std::vector<bool> quieted;  // frame by frame
  // The user over the far end: judged by doubleTalkDecibels where what is left does not follow
  // the estimate by this correlation (NaN: never).
  double doubleTalkCorrelation = std::numeric_limits<double>::quiet_NaN();
  double doubleTalkDecibels = -14;
  double lowBandDecibels = std::numeric_limits<double>::quiet_NaN();
};

class ResidueGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(ResidueGateTest, QuietsWhatTheEchoExplains) {
  const GateCase& c = GetParam();
  ResidueGate gate(c.decibels, c.reach, c.doubleTalkCorrelation, c.lowBandDecibels);
  gate.setDecibels(c.decibels, c.doubleTalkDecibels);
  std::vector<std::vector<std::int16_t>> out;
  const auto keep = [&out](std::span<const std::int16_t> s) { out.emplace_back(s.begin(), s.end()); };
  for (const Frame& frame : c.frames) {
    gate.add(std::vector<std::int16_t>(160, frame.level), frame.estimate, frame.gateable, keep, frame.low);
  }
  gate.flush(keep);
  ASSERT_EQ(out.size(), c.frames.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].size(), 160u);
    const bool quieted = out[i][0] != c.frames[i].level;
    EXPECT_EQ(quieted, c.quieted[i]) << "frame " << i;
    if (quieted) {
      EXPECT_LE(std::abs(out[i][0]), std::abs(c.frames[i].level) / 30);
    }
  }
  EXPECT_EQ(gate.gatedFrames(), static_cast<std::size_t>(std::count(c.quieted.begin(), c.quieted.end(), true)));
}

// The user's voice: 3000 (9e6 mean square) over an echo estimate of 1e6. Residue: 100 (1e4).
// A quiet sound of the user: 300 (9e4), below the estimate by 10 dB.
const Frame voice{3000, 1e6}, residue{100, 1e6}, quietSound{300, 1e6}, farSilent{300, 0, false};
// An echo whose estimate rises and falls by 6 dB: residue 10 dB under it, which follows it, and
// the user's quiet voice as much under it on average, in a rhythm of its own.
const Frame loudEcho{632, 4e6}, softEcho{316, 1e6};  // residue
const Frame userOverLoudEcho{316, 4e6}, userOverSoftEcho{632, 1e6};
const std::vector<Frame> residueFollowing{softEcho, loudEcho, softEcho, loudEcho, softEcho, loudEcho};
const std::vector<Frame> userOwnRhythm{userOverSoftEcho, userOverLoudEcho, userOverSoftEcho,
                                       userOverLoudEcho, userOverSoftEcho, userOverLoudEcho};
const std::vector<bool> all(6, true), none(6, false);
// At a call's start: 20 dB under an estimate that rises and falls, in a rhythm of its own, and in
// the low band the user's voice, 11 dB under what the filter took there; or residue there, 13 dB
// under it; or a low band the filter took nothing from. And a clipped echo's residue: 20 dB
// under the estimate, following it, with as much left in the low band as the user's voice.
const ResidueGate::LowBand lowVoice{7.9e3, 1e5}, lowResidue{5e3, 1e5}, nothingTaken{2.5e4, 0};
const std::vector<Frame> lowBandVoice{{200, 1e6, true, lowVoice}, {100, 4e6, true, lowVoice}, {200, 1e6, true, lowVoice},
                                      {100, 4e6, true, lowVoice}, {200, 1e6, true, lowVoice}, {100, 4e6, true, lowVoice}};
const std::vector<Frame> lowBandResidue{{200, 1e6, true, lowResidue}, {100, 4e6, true, lowResidue}, {200, 1e6, true, lowResidue},
                                        {100, 4e6, true, lowResidue}, {200, 1e6, true, lowResidue}, {100, 4e6, true, lowResidue}};
const std::vector<Frame> nothingTakenInTheLowBand{{200, 1e6, true, nothingTaken}, {100, 4e6, true, nothingTaken},
                                                  {200, 1e6, true, nothingTaken}, {100, 4e6, true, nothingTaken},
                                                  {200, 1e6, true, nothingTaken}, {100, 4e6, true, nothingTaken}};
const std::vector<Frame> clippedEchoResidue{{100, 1e6, true, lowVoice}, {200, 4e6, true, lowVoice}, {100, 1e6, true, lowVoice},
                                            {200, 4e6, true, lowVoice}, {100, 1e6, true, lowVoice}, {200, 4e6, true, lowVoice}};
const std::vector<Frame> lowBandVoiceThenUntold{{200, 1e6, true, lowVoice}, {100, 4e6, true, lowVoice},
                                                {200, 1e6, true, lowVoice}, {100, 4e6, true},
                                                {200, 1e6, true},           {100, 4e6, true}};
constexpr double noCorrelation = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, ResidueGateTest,
    ::testing::Values(
        GateCase{"ResidueAlone", -6, 2, {residue, residue, residue, residue, residue}, {true, true, true, true, true}},
        GateCase{"TheUserOverTheFarEnd", -6, 2, {voice, voice, voice, voice}, {false, false, false, false}},
        GateCase{"AQuietSoundAmongTheUsersWords", -6, 2,
                 {voice, voice, quietSound, voice, voice}, {false, false, false, false, false}},
        // Decided frame by frame, the same quiet sound is taken: why the gate looks around.
        GateCase{"AQuietSoundDecidedAlone", -6, 0,
                 {voice, voice, quietSound, voice, voice}, {false, false, true, false, false}},
        GateCase{"ResidueBesideTheUsersWords", -6, 1,
                 {residue, residue, residue, voice, voice, residue, residue, residue},
                 {true, true, false, false, false, false, true, true}},
        GateCase{"NothingToGateWhereTheFarEndIsSilent", -6, 2,
                 {farSilent, farSilent, residue, residue, residue, farSilent}, {false, false, true, true, true, false}},
        GateCase{"Off", -std::numeric_limits<double>::infinity(), 2, {residue, residue, residue}, {false, false, false}},
        GateCase{"ResidueThatFollowsTheEcho", -6, 2, residueFollowing, all, 0.7},
        GateCase{"TheUsersQuietVoiceInARhythmOfItsOwn", -6, 2, userOwnRhythm, none, 0.7},
        GateCase{"TheUsersQuietVoiceWithoutTheDoubleTalkRule", -6, 2, userOwnRhythm, all},
        // A steady sound over an estimate that does not change tells nothing of who is talking:
        // the usual threshold judges it.
        GateCase{"ASteadySoundOverASteadyEcho", -6, 2, {quietSound, quietSound, quietSound, quietSound},
                 {true, true, true, true}, 0.7},
        // The double-talk threshold judges the user's voice in its own rhythm: at −9.5 dB it
        // quiets the frames whose span lies further under the estimate (−10 to −11.8 dB), not
        // those at −8.2 and −9.0 dB.
        GateCase{"TheDoubleTalkThresholdJudges", -6, 2, userOwnRhythm, {false, true, false, true, true, true}, 0.7, -9.5},
        // At a call's start (the double-talk threshold is the usual one), the low band judges.
        GateCase{"TheUsersVoiceInTheLowBand", -6, 2, lowBandVoice, none, 0.7, -6, -12},
        GateCase{"TheUsersVoiceInTheLowBandWithoutTheLowBandRule", -6, 2, lowBandVoice, all, 0.7, -6},
        GateCase{"ResidueInTheLowBand", -6, 2, lowBandResidue, all, 0.7, -6, -12},
        GateCase{"NothingTakenInTheLowBandTellsNothing", -6, 2, nothingTakenInTheLowBand, all, 0.7, -6, -12},
        GateCase{"AClippedEchosResidueInTheLowBand", -6, 2, clippedEchoResidue, all, 0.7, -6, -12},
        GateCase{"TheLowBandWithoutTellingWhatFollowsTheEcho", -6, 2, lowBandVoice, all, noCorrelation, -6, -12},
        // The canceller stops telling the low band (the call heard, the echo moved): the frames
        // after are judged without it, though those before them in their span were told.
        GateCase{"FramesWhoseLowBandWasNotTold", -6, 2, lowBandVoiceThenUntold, {false, false, false, true, true, true},
                 0.7, -6, -12}),
    [](const auto& info) { return info.param.name; });

TEST(ResidueGateTest, AFrameWaitsOnlyForTheFramesItIsDecidedOn) {
  ResidueGate gate(-6, 2);
  std::size_t delivered = 0;
  const auto count = [&delivered](std::span<const std::int16_t>) { ++delivered; };
  const std::vector<std::int16_t> frame(160, 100);
  gate.add(frame, 0, false, count);
  EXPECT_EQ(delivered, 1u) << "a frame with nothing to gate waited";
  gate.add(frame, 1e6, true, count);
  gate.add(frame, 1e6, true, count);
  EXPECT_EQ(delivered, 1u) << "a frame that may be gated went before the frames after it came";
  gate.add(frame, 1e6, true, count);
  EXPECT_EQ(delivered, 2u);
  // The far end falls silent: each frame held goes once two frames have come after it, then the
  // silent frames go at once, in order.
  gate.add(frame, 0, false, count);
  EXPECT_EQ(delivered, 3u);
  gate.add(frame, 0, false, count);
  EXPECT_EQ(delivered, 6u);
  gate.flush(count);
  EXPECT_EQ(delivered, 6u);
}

}  // namespace
}  // namespace vozeraz

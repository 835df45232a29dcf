#include "speakers/speaker_book.hpp"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct Step {
  std::optional<double> pitch;
  std::string label;
  std::size_t speakersAfter;
};

struct BookCase {
  std::string name;
  std::vector<double> start;  // pitches fed first, to build the book
  std::vector<Step> steps;

  friend void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }
};

class SpeakerBookTest : public ::testing::TestWithParam<BookCase> {};

// With an empty book every label is "speaker 1"; no label creates a speaker without a pitch.
TEST_P(SpeakerBookTest, LabelsEachPitch) {
  SpeakerBook book;
  for (double p : GetParam().start) book.label(p);
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(book.label(step.pitch), step.label) << GetParam().name << " pitch " << step.pitch.value_or(-1);
    EXPECT_EQ(book.centroids().size(), step.speakersAfter) << GetParam().name << " pitch " << step.pitch.value_or(-1);
  }
}

// A speaker is known within 14 % of its pitch; each segment moves that pitch a fifth of the way
// toward the segment's, which the later labels show.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerBookTest,
    ::testing::Values(
        BookCase{"sequence",
                 {},
                 {{std::nullopt, "speaker 1", 0},
                  {150.0, "speaker 1", 1},
                  {std::nullopt, "speaker 1", 1},
                  {165.0, "speaker 1", 1},
                  {200.0, "speaker 2", 2},
                  {60.0, "speaker 1", 2},
                  {400.0, "speaker 2", 2},
                  {NAN, "speaker 2", 2}}},
        // No pitch names the speaker of the segment before, not the newest one.
        BookCase{"noPitchNamesTheSpeakerBefore",
                 {100.0, 200.0},
                 {{std::nullopt, "speaker 2", 2}, {105.0, "speaker 1", 2}, {std::nullopt, "speaker 1", 2}}},
        // A pitch outside the voice range names the speaker nearest in Hz and creates none.
        BookCase{"outOfRangeNamesTheNearest", {100.0, 200.0}, {{60.0, "speaker 1", 2}, {450.0, "speaker 2", 2}}},
        BookCase{"toleranceIsExclusive", {100.0}, {{114.0, "speaker 2", 2}}},
        BookCase{"nearestRelativeToEachPitch", {100.0, 120.0}, {{110.0, "speaker 2", 2}}},
        // 116.5 is 16.5 % above where speaker 1 began: known only because 113 moved it up.
        BookCase{"followsTheVoice", {100.0}, {{113.0, "speaker 1", 1}, {116.5, "speaker 1", 1}}},
        // 128 is within 14 % of 113, but speaker 1 moved only part of the way there.
        BookCase{"movesOnlyPartOfTheWay", {100.0}, {{113.0, "speaker 1", 1}, {128.0, "speaker 2", 2}}},
        // A full book names the known speaker nearest in Hz (the first of two as near).
        BookCase{"fullBook",
                 {100.0, 150.0, 220.0, 300.0},
                 {{125.0, "speaker 1", 4},
                  {260.0, "speaker 4", 4},
                  {500.0, "speaker 4", 4},
                  {350.0, "speaker 4", 4}}}),
    [](const auto& info) { return info.param.name; });

// A signature of `frames` frames whose every coefficient has mean `shift` and variance 1: two such
// signatures lie shift difference squared apart.
VoiceSignature signature(double shift, std::size_t frames = 200) {
  VoiceSignature result;
  std::array<double, signatureCepstra> low{}, high{};
  low.fill(shift - 1);
  high.fill(shift + 1);
  for (std::size_t f = 0; f < frames; ++f) result.add(f % 2 ? low : high);
  return result;
}

struct VoiceStep {
  double pitch;
  double shift;
  std::size_t frames;
  std::string label;
  std::size_t speakersAfter;
};

struct VoiceCase {
  std::string name;
  std::vector<VoiceStep> steps;

  friend void PrintTo(const VoiceCase& c, std::ostream* os) { *os << c.name; }
};

class SpeakerBookVoiceTest : public ::testing::TestWithParam<VoiceCase> {};

TEST_P(SpeakerBookVoiceTest, LabelsEachSegment) {
  SpeakerBook book;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const VoiceStep& step = GetParam().steps[i];
    EXPECT_EQ(book.label(SegmentVoice{step.pitch, signature(step.shift, step.frames)}), step.label)
        << GetParam().name << " step " << i;
    EXPECT_EQ(book.centroids().size(), step.speakersAfter) << GetParam().name << " step " << i;
  }
}

constexpr std::size_t reliable = SpeakerBook::reliableFrames;
constexpr std::size_t tooShort = SpeakerBook::reliableFrames - 1;

INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerBookVoiceTest,
    ::testing::Values(
        // Pitch alone would give these two voices one label.
        VoiceCase{"closePitchDistinctVoices",
                  {{100, 0, reliable, "speaker 1", 1},
                   {104, 1, reliable, "speaker 2", 2},
                   {101, 0.1, reliable, "speaker 1", 2},
                   {103, 1.05, reliable, "speaker 2", 2}}},
        // 25 % above its first pitch, beyond the pitch tolerance: the signature keeps the label.
        VoiceCase{"oneVoiceWhosePitchMoves", {{100, 0, reliable, "speaker 1", 1}, {125, 0.1, reliable, "speaker 1", 1}}},
        // Pitch stays part of the distance: an octave apart is another voice.
        VoiceCase{"anOctaveApartIsAnother", {{100, 0, reliable, "speaker 1", 1}, {200, 0, reliable, "speaker 2", 2}}},
        // A short segment's signature is not trusted: its pitch names the speaker.
        VoiceCase{"shortSegmentsGoByPitch",
                  {{100, 0, reliable, "speaker 1", 1}, {104, 1, tooShort, "speaker 1", 1}, {130, 0, tooShort, "speaker 2", 2}}},
        // A speaker first heard in a short segment takes the signature of its first long one;
        // another voice of its pitch is then told apart.
        VoiceCase{"aSpeakerKnownByPitchTakesASignature",
                  {{100, 0, tooShort, "speaker 1", 1}, {105, 1, reliable, "speaker 1", 1}, {103, 0, reliable, "speaker 2", 2}}},
        // Each segment joins its speaker's model: a voice that drifts slowly keeps its label.
        VoiceCase{"theModelFollowsTheVoice",
                  {{100, 0, reliable, "speaker 1", 1},
                   {100, 0.4, reliable * 3, "speaker 1", 1},
                   {100, 0.7, reliable, "speaker 1", 1}}},
        // A full book names the speaker nearest by signature and pitch, not by pitch alone.
        VoiceCase{"fullBookNamesTheNearestVoice",
                  {{100, 0, reliable, "speaker 1", 1},
                   {100, 2, reliable, "speaker 2", 2},
                   {100, 4, reliable, "speaker 3", 3},
                   {200, 1, reliable, "speaker 4", 4},
                   {190, 2.6, reliable, "speaker 2", 4}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz

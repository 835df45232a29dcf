#include "speakers/speaker_book.hpp"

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

}  // namespace
}  // namespace vozeraz

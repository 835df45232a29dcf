#include "speakers/speaker_book.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

struct Step {
  std::optional<double> pitch;
  std::string label;
  std::vector<double> centroidsAfter;
};

struct BookCase {
  std::string name;
  std::vector<double> start;  // pitches fed first, to build the book
  std::vector<Step> steps;

  friend void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }
};

class SpeakerBookTest : public ::testing::TestWithParam<BookCase> {};

TEST_P(SpeakerBookTest, LabelsAndMovesCentroids) {
  SpeakerBook book;
  for (double p : GetParam().start) book.label(p);
  for (const Step& step : GetParam().steps) {
    EXPECT_EQ(book.label(step.pitch), step.label) << GetParam().name << " pitch " << step.pitch.value_or(-1);
    ASSERT_EQ(book.centroids().size(), step.centroidsAfter.size()) << GetParam().name;
    for (std::size_t i = 0; i < step.centroidsAfter.size(); ++i)
      EXPECT_NEAR(book.centroids()[i], step.centroidsAfter[i], 1e-9) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerBookTest,
    ::testing::Values(
        BookCase{"sequence",
                 {},
                 {{std::nullopt, "speaker", {}},
                  {150.0, "speaker 1", {150.0}},
                  {std::nullopt, "speaker 1", {150.0}},
                  {165.0, "speaker 1", {153.0}},
                  {200.0, "speaker 2", {153.0, 200.0}},
                  {60.0, "speaker 2", {153.0, 200.0}},
                  {400.0, "speaker 2", {153.0, 200.0}},
                  {NAN, "speaker 2", {153.0, 200.0}}}},
        BookCase{"toleranceIsExclusive", {100.0}, {{114.0, "speaker 2", {100.0, 114.0}}}},
        BookCase{"relativeDistance", {100.0, 120.0}, {{110.0, "speaker 2", {100.0, 118.0}}}},
        BookCase{"fullBook",
                 {100.0, 150.0, 220.0, 300.0},
                 {{125.0, "speaker 1", {100.0, 150.0, 220.0, 300.0}},
                  {260.0, "speaker 4", {100.0, 150.0, 220.0, 292.0}},
                  {500.0, "speaker 4", {100.0, 150.0, 220.0, 292.0}}}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vozeraz

/*
 * Checks that dithering lifts 16-bit samples by at most one step, leaves the largest value alone
 * and gives the same sequence from two new instances.
 */
#include "speech/sphinx/dither.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

TEST(DitherTest, RaisesAboutAQuarterOfTheSamplesOneStepAndNeverWraps) {
  // One step above INT16_MAX would wrap to -32768.
  std::vector<std::int16_t> zeros(16000, 0), loudest(1000, INT16_MAX);
  Dither dither;
  dither.apply(zeros);
  dither.apply(loudest);
  const auto raised = std::count(zeros.begin(), zeros.end(), std::int16_t{1});
  EXPECT_EQ(raised + std::count(zeros.begin(), zeros.end(), std::int16_t{0}), 16000) << "a sample moved more than a step";
  // The tolerance admits 3680 to 4320 raised samples.
  EXPECT_NEAR(static_cast<double>(raised) / 16000, 0.25, 0.02);
  EXPECT_TRUE(std::all_of(loudest.begin(), loudest.end(), [](std::int16_t s) { return s == INT16_MAX; }));
}

TEST(DitherTest, EachInstanceRepeatsTheSameSequence) {
  std::vector<std::int16_t> first(4000, 0), second(4000, 0);
  Dither one, two;
  one.apply(first);
  two.apply(second);
  EXPECT_EQ(first, second) << "two recognisers of one recording would decode differently";
}

}  // namespace
}  // namespace vozeraz

/*
 * Checks estimatePitch() against fixed expected values and against estimatePitchReference(), first
 * on a table of chosen windows and then on random ones. The random test runs once per vector
 * kernel and demands the same bits from both functions. The kernel is chosen through a setting
 * that outlives a test, so the fixture selects it before the test and puts it back afterwards.
 */
#include "speakers/pitch_estimator.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/sanitized.hpp"

namespace vozeraz {
namespace {

// The offset shifts the sample index, so a window with offset 2048 continues the tone exactly
// where a first window of 2048 samples ended.
std::vector<float> sine(double hz, double amplitude, double rate, std::size_t count, std::size_t offset = 0) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i + offset) / rate));
  return x;
}

std::vector<float> noise(double level, std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> gauss(0, static_cast<float>(level));
  std::vector<float> x(count);
  for (float& v : x) v = gauss(random);
  return x;
}

struct EstimateCase {
  std::string name;
  std::vector<float> window;
  double rate;
  std::optional<double> expected;

  friend void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }
};

class EstimatePitchTest : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(EstimatePitchTest, MatchesTheDefinition) {
  const auto& c = GetParam();
  const auto got = estimatePitch(c.window, c.rate);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  // Exact equality is meant: the expected pitch is the rate divided by a whole lag, so a
  // neighbouring lag must fail.
  if (got) {
    EXPECT_EQ(*got, *c.expected) << c.name;
  }
  EXPECT_EQ(estimatePitchReference(c.window, c.rate), got) << c.name;
}

// At 16 kHz a 200 Hz tone repeats every 80 samples, so lags 80, 160 and 240 all fit; 16000 / 240
// records that the third multiple wins in that window. A 55 Hz tone has a period of about 291
// samples, beyond the longest lag of 266 (60.15 Hz), and gets that lag. A 440 Hz tone has a period
// of 36.4 samples and is found at three periods, lag 109. The noise is rejected although it is
// much louder than the quiet tone.
INSTANTIATE_TEST_SUITE_P(
    Table, EstimatePitchTest,
    ::testing::Values(EstimateCase{"short512", sine(200, 0.5, 16000, 512), 16000, std::nullopt},
                      EstimateCase{"just513", sine(200, 0.5, 16000, 513), 16000, 16000.0 / 240},
                      EstimateCase{"zeros", std::vector<float>(2048, 0.0f), 16000, std::nullopt},
                      EstimateCase{"sine200", sine(200, 0.5, 16000, 2048), 16000, 200.0},
                      EstimateCase{"nextWindow", sine(200, 0.5, 16000, 2048, 2048), 16000, 16000.0 / 240},
                      EstimateCase{"quiet", sine(200, 0.004, 16000, 2048), 16000, std::nullopt},
                      EstimateCase{"noise", noise(0.1, 2048, 7), 16000, std::nullopt},
                      EstimateCase{"below60", sine(55, 0.5, 16000, 2048), 16000, 16000.0 / 266},
                      EstimateCase{"above400", sine(440, 0.5, 16000, 2048), 16000, 16000.0 / 109},
                      EstimateCase{"tinyRate", sine(50, 0.5, 300, 2048), 300, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The fast estimator keeps every lag's summation order, so its results equal the reference
// bit for bit on any window.
class FastEstimateTest : public ::testing::TestWithParam<PitchKernel> {
 protected:
  void SetUp() override {
    // The skip returns from SetUp(), so a kernel that is not available is never selected.
    if (!pitchKernelAvailable(GetParam())) GTEST_SKIP() << "this build or processor lacks that vector path";
    usePitchKernel(GetParam());
  }
  // Runs after a skipped test too, and keeps the chosen kernel from leaking into later tests.
  void TearDown() override { usePitchKernel(PitchKernel::best); }
};

TEST_P(FastEstimateTest, IsBitIdenticalToTheReference) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> hz(50, 450), amplitude(0.001, 0.9), level(0.001, 0.5);
  std::size_t voiced = 0;
  // Fewer windows under the sanitizers, where each takes ten times as long: every path and lag
  // range is still met.
  const int windows = testing::sanitized ? 300 : 1500;
  for (double rate : {16000.0, 48000.0}) {
    for (int i = 0; i < windows; ++i) {
      // The order in which the two random arguments are drawn is up to the compiler, so the
      // windows can differ between compilers despite the fixed seed.
      std::vector<float> x = sine(hz(random), amplitude(random), rate, 2048, static_cast<std::size_t>(i));
      const std::vector<float> n = noise(level(random), 2048, static_cast<unsigned>(i));
      // The windows take turns: noise alone, a tone with 0.3 of the noise added, and a clean tone.
      if (i % 3 == 0) x = n;
      else if (i % 3 == 1)
        for (std::size_t k = 0; k < x.size(); ++k) x[k] += n[k] * 0.3f;
      const auto fast = estimatePitch(x, rate);
      const auto reference = estimatePitchReference(x, rate);
      ASSERT_EQ(fast.has_value(), reference.has_value()) << "window " << i << " at " << rate;
      if (fast) {
        // Comparing bytes is stricter than ==, which would let 0.0 and -0.0 pass as equal.
        ASSERT_EQ(std::memcmp(&*fast, &*reference, sizeof(double)), 0) << "window " << i << " at " << rate;
        ++voiced;
      }
    }
  }
  // The bound is 1000 of the 3000 windows over both rates, or 200 of 600 under the sanitizers: one
  // third of all.
  EXPECT_GT(voiced, static_cast<std::size_t>(windows) * 2 / 3);  // many voiced windows, not only rejections
}

// Each path by name (the best one is one of them); a path this build or processor lacks is
// reported as skipped.
INSTANTIATE_TEST_SUITE_P(Kernels, FastEstimateTest,
                         ::testing::Values(PitchKernel::avx512, PitchKernel::avx2, PitchKernel::baseline),
                         [](const auto& info) {
                           return std::string(info.param == PitchKernel::avx512 ? "avx512"
                                              : info.param == PitchKernel::avx2 ? "avx2"
                                                                                : "baseline");
                         });

}  // namespace
}  // namespace vozeraz

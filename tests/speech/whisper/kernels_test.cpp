#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "speech/whisper/kernels.hpp"

namespace vozeraz::testing {
namespace {

// Lengths around the kernels' lanes (their loops run 16 at a time, then one by one), an
// attention row of a 30 s window and the vocabulary.
constexpr int widths[] = {1, 15, 16, 17, 1500, 51865};

std::vector<float> randomRow(int width, float spread, std::mt19937& random) {
  std::uniform_real_distribution<float> uniform(-spread, spread);
  std::vector<float> row(width);
  for (float& x : row) x = uniform(random);
  return row;
}

TEST(KernelsTest, SoftmaxAndLogSoftmaxAgreeWithTheirDefinitionInDoubles) {
  std::mt19937 random(3);
  for (const int width : widths) {
    std::vector<float> row = randomRow(width, 30, random);
    // A suppressed token, and one so far below the rest that its exponential is no normal float.
    if (width > 2) row[1] = -std::numeric_limits<float>::infinity(), row[2] = row[0] - 200;
    double top = -INFINITY;
    for (const float x : row) top = std::max(top, static_cast<double>(x));
    double sum = 0;
    for (const float x : row) sum += std::exp(x - top);
    std::vector<float> softmax = row, logSoftmax = row;
    kernels::softmax(softmax.data(), width);
    kernels::logSoftmax(logSoftmax.data(), width);
    for (int i = 0; i < width; ++i) {
      const double wanted = std::exp(row[i] - top) / sum;
      EXPECT_NEAR(softmax[i], wanted, 1e-5 * wanted + 1e-30) << "width " << width << ", value " << i;
      const double wantedLog = row[i] - top - std::log(sum);
      if (std::isinf(wantedLog))
        EXPECT_EQ(logSoftmax[i], wantedLog) << "width " << width << ", value " << i;
      else
        EXPECT_NEAR(logSoftmax[i], wantedLog, 1e-5 * std::max(1.0, std::fabs(wantedLog)))
            << "width " << width << ", value " << i;
    }
  }
}

TEST(KernelsTest, GeluAgreesWithTheErrorFunction) {
  std::vector<float> x;
  for (int i = -12000; i <= 12000; ++i) x.push_back(static_cast<float>(i) / 1000);
  std::vector<float> gelu = x;
  kernels::gelu(gelu.data(), gelu.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double wanted = 0.5 * x[i] * (1 + std::erf(x[i] / std::sqrt(2.0)));
    EXPECT_NEAR(gelu[i], wanted, 2e-7 * std::max(1.0f, std::fabs(x[i]))) << "gelu(" << x[i] << ")";
  }
}

// Rounded as lrint rounds (to the nearest, ties to even), the largest magnitude at the limit.
TEST(KernelsTest, QuantizedRowsRoundAsLrint) {
  const std::vector<float> ties = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 126.5f, -127};
  std::vector<std::int8_t> out(ties.size());
  EXPECT_EQ(kernels::quantizeRow(ties.data(), static_cast<int>(ties.size()), out.data()), 1.0f);
  EXPECT_EQ(out, (std::vector<std::int8_t>{0, 2, 2, 0, -2, -2, 126, -127}));
  std::mt19937 random(5);
  for (const int width : widths) {
    const std::vector<float> row = randomRow(width, 3, random);
    std::vector<std::int8_t> quantized(width);
    const float scale = kernels::quantizeRow(row.data(), width, quantized.data(), 63);
    float largest = 0;
    for (const float x : row) largest = std::max(largest, std::fabs(x));
    EXPECT_FLOAT_EQ(scale, largest / 63) << "width " << width;
    for (int k = 0; k < width; ++k)
      ASSERT_EQ(quantized[k], std::lrint(row[k] * (1 / scale))) << "width " << width << ", value " << k;
  }
}

}  // namespace
}  // namespace vozeraz::testing

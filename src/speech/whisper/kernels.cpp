#include "speech/whisper/kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <cmath>
#include <limits>
#include <sched.h>
#include <vector>

namespace vozeraz::kernels {

void chooseThreads() {
  static std::once_flag chosen;
  std::call_once(chosen, [] {
    const char* set = std::getenv("OPENBLAS_NUM_THREADS");
    if (set && *set) return;
    // The cores this process may run on (taskset, a container's CPU set), not the machine's.
    cpu_set_t allowed;
    const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const unsigned cores = std::max(1u, usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency());
    openblas_set_num_threads(static_cast<int>(std::min(cores, 4u)));
  });
}

void linear(const float* in, int rows, int inWidth, const float* weight, const float* bias, int outWidth, float* out) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, outWidth, inWidth, 1.0f, in, inWidth, weight, inWidth,
              0.0f, out, outWidth);
  if (!bias) return;
  for (int r = 0; r < rows; ++r) {
    float* row = out + static_cast<std::size_t>(r) * outWidth;
    for (int c = 0; c < outWidth; ++c) row[c] += bias[c];
  }
}

void layerNorm(const float* x, int rows, int width, const float* gain, const float* bias, float* out) {
  for (int r = 0; r < rows; ++r) {
    const float* in = x + static_cast<std::size_t>(r) * width;
    float* to = out + static_cast<std::size_t>(r) * width;
    double sum = 0;
    for (int c = 0; c < width; ++c) sum += in[c];
    const double mean = sum / width;
    double squares = 0;
    for (int c = 0; c < width; ++c) squares += (in[c] - mean) * (in[c] - mean);
    const float scale = static_cast<float>(1.0 / std::sqrt(squares / width + 1e-5));
    const auto m = static_cast<float>(mean);
    for (int c = 0; c < width; ++c) to[c] = (in[c] - m) * scale * gain[c] + bias[c];
  }
}

void gelu(float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * static_cast<float>(M_SQRT1_2)));
}

void add(float* x, const float* y, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] += y[i];
}

void attention(const float* q, int qStride, const float* k, const float* v, int kvStride, int queries, int keys,
               int heads, int headWidth, bool causal, int firstQueryPosition, float* out, float* const* keptScores) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
  const int width = heads * headWidth;
  std::vector<float> scores(static_cast<std::size_t>(queries) * keys);
  for (int h = 0; h < heads; ++h) {
    const int offset = h * headWidth;
    // scores[queries × keys] = q_h · k_hᵀ · scale
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, keys, headWidth, scale, q + offset, qStride,
                k + offset, kvStride, 0.0f, scores.data(), keys);
    if (keptScores && keptScores[h]) std::copy(scores.begin(), scores.end(), keptScores[h]);
    for (int i = 0; i < queries; ++i) {
      float* row = scores.data() + static_cast<std::size_t>(i) * keys;
      const int visible = causal ? std::min(keys, firstQueryPosition + i + 1) : keys;
      const float top = *std::max_element(row, row + visible);
      float sum = 0;
      for (int j = 0; j < visible; ++j) sum += row[j] = std::exp(row[j] - top);
      for (int j = 0; j < visible; ++j) row[j] /= sum;
      std::fill(row + visible, row + keys, 0.0f);
    }
    // out_h[queries × headWidth] = scores · v_h
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queries, headWidth, keys, 1.0f, scores.data(), keys,
                v + offset, kvStride, 0.0f, out + offset, width);
  }
}

void logSoftmax(float* x, int width) {
  const float top = *std::max_element(x, x + width);
  double sum = 0;
  for (int i = 0; i < width; ++i) sum += std::exp(static_cast<double>(x[i] - top));
  const auto logSum = static_cast<float>(std::log(sum)) + top;
  for (int i = 0; i < width; ++i) x[i] -= logSum;
}

}  // namespace vozeraz::kernels

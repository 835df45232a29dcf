#include "speakers/pitch_estimator.hpp"

#include <atomic>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#define VOZERAZ_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace vozeraz {
namespace {

constexpr std::size_t shortestWindow = 513;
constexpr double loudnessGate = 0.004;
constexpr double periodicityRatio = 0.3;

struct LagRange {
  std::int64_t minLag;
  std::int64_t maxLag;
};

// The lag bounds and the mean square, or nothing when the window is too short or too quiet.
std::optional<LagRange> prepare(std::span<const float> x, double rate, double& meanSquare) {
  const auto n = static_cast<std::int64_t>(x.size());
  if (x.size() < shortestWindow) return std::nullopt;
  const auto minLag = static_cast<std::int64_t>(rate / highestPitchHz);
  const auto maxLag = std::min(n - 1, static_cast<std::int64_t>(rate / lowestPitchHz));
  if (maxLag <= minLag) return std::nullopt;
  double sum = 0;
  for (float v : x) sum += static_cast<double>(v * v);
  meanSquare = sum / static_cast<double>(n);
  if (!(std::sqrt(meanSquare) > loudnessGate)) return std::nullopt;
  return LagRange{minLag, maxLag};
}

std::optional<double> decide(double bestValue, std::int64_t bestLag, double meanSquare, double rate) {
  if (bestLag >= 1 && bestValue > periodicityRatio * meanSquare) return rate / static_cast<double>(bestLag);
  return std::nullopt;
}

double meanProduct(const float* x, std::int64_t n, std::int64_t lag) {
  double sum = 0;
  for (std::int64_t i = 0; i < n - lag; ++i) sum += static_cast<double>(x[i] * x[i + lag]);
  return sum / static_cast<double>(n - lag);
}

constexpr int lanes = 32;  // lags summed side by side; each keeps its own accumulator and order

typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

__attribute__((always_inline)) inline Floats8 load8(const float* p) {
  Floats8 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

// The sums of `lanes` consecutive lags from `lag` over the indices they all share
// (i < count = n − lag − lanes + 1). Lane k holds lag + k: its products x[i]·x[i+lag+k] are
// formed in single precision, widened, and added in ascending i, exactly as the reference does,
// so every version (AVX-512, AVX2 or baseline) gives the reference's bits. Written once and
// compiled for AVX2 and for the baseline below; the choice is made at run time (an ifunc
// resolver, as target_clones makes, would run before the sanitizers' runtimes start).
__attribute__((always_inline)) inline void portableSums(const float* x, std::int64_t count, std::int64_t lag,
                                                        double* sums) {
  // Four named accumulators, so they stay in registers.
  Doubles8 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
  for (std::int64_t i = 0; i < count; ++i) {
    const float xi = x[i];
    const Floats8 broadcast = {xi, xi, xi, xi, xi, xi, xi, xi};
    const float* y = x + i + lag;
    acc0 += __builtin_convertvector(broadcast * load8(y), Doubles8);
    acc1 += __builtin_convertvector(broadcast * load8(y + 8), Doubles8);
    acc2 += __builtin_convertvector(broadcast * load8(y + 16), Doubles8);
    acc3 += __builtin_convertvector(broadcast * load8(y + 24), Doubles8);
  }
  for (int k = 0; k < 8; ++k) {
    sums[k] = acc0[k];
    sums[8 + k] = acc1[k];
    sums[16 + k] = acc2[k];
    sums[24 + k] = acc3[k];
  }
}

void sharedSumsBaseline(const float* x, std::int64_t count, std::int64_t lag, double* sums) {
  portableSums(x, count, lag, sums);
}

#ifdef VOZERAZ_X86_KERNELS
__attribute__((target("avx2"))) void sharedSumsAvx2(const float* x, std::int64_t count, std::int64_t lag,
                                                     double* sums) {
  portableSums(x, count, lag, sums);
}

// The same with AVX-512, where one instruction widens eight products at once. (GCC 12's own
// intrinsic header trips -Wmaybe-uninitialized here.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) void sharedSumsAvx512(const float* x, std::int64_t count, std::int64_t lag,
                                                         double* sums) {
  __m512d acc0 = _mm512_setzero_pd(), acc1 = _mm512_setzero_pd(), acc2 = _mm512_setzero_pd(),
          acc3 = _mm512_setzero_pd();
  for (std::int64_t i = 0; i < count; ++i) {
    const __m256 xi = _mm256_set1_ps(x[i]);
    const float* y = x + i + lag;
    acc0 = _mm512_add_pd(acc0, _mm512_cvtps_pd(_mm256_mul_ps(xi, _mm256_loadu_ps(y))));
    acc1 = _mm512_add_pd(acc1, _mm512_cvtps_pd(_mm256_mul_ps(xi, _mm256_loadu_ps(y + 8))));
    acc2 = _mm512_add_pd(acc2, _mm512_cvtps_pd(_mm256_mul_ps(xi, _mm256_loadu_ps(y + 16))));
    acc3 = _mm512_add_pd(acc3, _mm512_cvtps_pd(_mm256_mul_ps(xi, _mm256_loadu_ps(y + 24))));
  }
  _mm512_storeu_pd(sums, acc0);
  _mm512_storeu_pd(sums + 8, acc1);
  _mm512_storeu_pd(sums + 16, acc2);
  _mm512_storeu_pd(sums + 24, acc3);
}
#pragma GCC diagnostic pop

#endif

std::atomic<PitchKernel> kernel{PitchKernel::best};

#ifdef VOZERAZ_X86_KERNELS
bool processorHas(PitchKernel k) {
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return k == PitchKernel::avx512 ? avx512 : k == PitchKernel::avx2 ? avx2 : true;
}
#else
bool processorHas(PitchKernel k) { return k != PitchKernel::avx512 && k != PitchKernel::avx2; }
#endif

void sharedSums(const float* x, std::int64_t count, std::int64_t lag, double* sums) {
#ifdef VOZERAZ_X86_KERNELS
  const PitchKernel wanted = kernel.load(std::memory_order_relaxed);
  const bool best = wanted == PitchKernel::best;
  if ((best || wanted == PitchKernel::avx512) && processorHas(PitchKernel::avx512))
    return sharedSumsAvx512(x, count, lag, sums);
  if ((best || wanted == PitchKernel::avx2) && processorHas(PitchKernel::avx2))
    return sharedSumsAvx2(x, count, lag, sums);
#endif
  sharedSumsBaseline(x, count, lag, sums);
}

}  // namespace

void usePitchKernel(PitchKernel k) { kernel.store(k); }

bool pitchKernelAvailable(PitchKernel k) { return processorHas(k); }

std::optional<double> estimatePitchReference(std::span<const float> window, double rate) {
  double meanSquare = 0;
  const auto range = prepare(window, rate, meanSquare);
  if (!range) return std::nullopt;
  const auto n = static_cast<std::int64_t>(window.size());
  double bestValue = 0.0;
  std::int64_t bestLag = 0;
  for (std::int64_t lag = range->minLag; lag <= range->maxLag; ++lag) {
    const double r = meanProduct(window.data(), n, lag);
    if (r > bestValue) {
      bestValue = r;
      bestLag = lag;
    }
  }
  return decide(bestValue, bestLag, meanSquare, rate);
}

std::optional<double> estimatePitch(std::span<const float> window, double rate) {
  double meanSquare = 0;
  const auto range = prepare(window, rate, meanSquare);
  if (!range) return std::nullopt;
  const float* x = window.data();
  const auto n = static_cast<std::int64_t>(window.size());
  double bestValue = 0.0;
  std::int64_t bestLag = 0;
  auto consider = [&](double r, std::int64_t lag) {
    if (r > bestValue) {
      bestValue = r;
      bestLag = lag;
    }
  };
  std::int64_t lag = range->minLag;
  for (; lag + lanes - 1 <= range->maxLag; lag += lanes) {
    // Indices below `shared` exist for all lanes; each lane then finishes its own tail in order.
    const std::int64_t shared = n - (lag + lanes - 1);
    double sums[lanes];
    sharedSums(x, shared, lag, sums);
    for (int k = 0; k < lanes; ++k) {
      const std::int64_t lagK = lag + k;
      double sum = sums[k];
      for (std::int64_t i = shared; i < n - lagK; ++i) sum += static_cast<double>(x[i] * x[i + lagK]);
      consider(sum / static_cast<double>(n - lagK), lagK);
    }
  }
  for (; lag <= range->maxLag; ++lag) consider(meanProduct(x, n, lag), lag);
  return decide(bestValue, bestLag, meanSquare, rate);
}

}  // namespace vozeraz

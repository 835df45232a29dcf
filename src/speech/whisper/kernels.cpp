#include "speech/whisper/kernels.hpp"

#include <cblas.h>
#include <omp.h>
#include <oneapi/dnnl/dnnl.h>

#include "platform/failure.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <exception>
#include <system_error>
#include <utility>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace vozeraz::kernels {

namespace {

// The products' threads: the caller and workers that sleep between jobs (the matrix library's
// own threads spin for a tenth of a second after every product, which costs a live session a
// third more CPU). A job is a count of parts; each thread takes the next part until none is
// left. A caller that finds the workers on another caller's job does its own alone: two
// channels at once each keep a core instead of queueing for them.
class Workers {
 public:
  // As many workers as the system lets it start, up to `workers`.
  explicit Workers(int workers) {
    try {
      for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }

  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Runs part(0) … part(parts − 1); the first exception a part throws is thrown here once every
  // part has run or been skipped.
  void run(int parts, const std::function<void(int)>& part) {
    std::unique_lock busy(busy_, std::defer_lock);
    if (parts <= 1 || threads_.empty() || !busy.try_lock()) {
      for (int i = 0; i < parts; ++i) part(i);
      return;
    }
    std::unique_lock lock(mutex_);
    job_ = &part;
    parts_ = parts;
    next_ = 0;
    unfinished_ = parts;
    failure_ = nullptr;
    ++generation_;
    wake_.notify_all();
    takeParts(lock);
    done_.wait(lock, [this] { return unfinished_ == 0; });
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  int size() const { return static_cast<int>(threads_.size()) + 1; }

 private:
  // With `lock` held: runs parts of the job until none is left to take.
  void takeParts(std::unique_lock<std::mutex>& lock) {
    while (job_ && next_ < parts_) {
      const int index = next_++;
      const std::function<void(int)>& part = *job_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        part(index);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) {
        failure_ = failure;
        unfinished_ -= parts_ - next_;  // the parts not taken yet are skipped
        next_ = parts_;
      }
      if (--unfinished_ == 0) done_.notify_all();
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      takeParts(lock);
    }
  }

  std::mutex busy_;  // held by the caller whose job the workers are on
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int parts_ = 0, next_ = 0, unfinished_ = 0;
  std::exception_ptr failure_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

int threadCount() {
  if (const char* set = std::getenv("OPENBLAS_NUM_THREADS"); set && *set) return std::clamp(std::atoi(set), 1, 4);
  // The cores this process may run on (taskset, a container's CPU set), not the machine's.
  cpu_set_t allowed;
  const int usable = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
  const unsigned cores = std::max(1u, usable > 0 ? static_cast<unsigned>(usable) : std::thread::hardware_concurrency());
  return static_cast<int>(std::min(cores, 4u));
}

// The matrix library runs single-threaded from the first product on: its own threads would spin.
Workers& workers() {
  static Workers pool = (openblas_set_num_threads(1), Workers(threadCount() - 1));
  return pool;
}

// A product smaller than this many multiply-adds is not worth waking a worker for.
constexpr double smallestSharedWork = 1 << 20;

// The loops over whole rows and matrices are built twice, for every x86-64 CPU and for AVX2 with
// FMA (eight floats an instruction); the loader picks one for this CPU (GCC's clones, resolved
// by glibc). They are written without calls and with their sums in lanes, so that the compiler
// vectorises them. Not under ThreadSanitizer: the loader runs the clones' resolvers before it has
// started, and the process dies there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12 && defined(__GLIBC__) && \
    !defined(__SANITIZE_THREAD__)
#define VECTORISED __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VECTORISED
#endif

// e^x within a few units in the last place for −87 ≤ x ≤ 88; 0 below, +∞ above, NaN for NaN.
// x = n·ln 2 + r with |r| ≤ ½ ln 2, e^r by its series to r⁷/7!, 2ⁿ in the exponent bits.
[[gnu::always_inline]] inline float exponential(float x) {
  constexpr float log2e = 1.44269504088896341f;
  constexpr float ln2High = 0.693145751953125f;  // ln 2 in two parts, the first exact in few bits
  constexpr float ln2Low = 1.42860682030941723e-6f;
  constexpr float roundingShift = 12582912.0f;  // 1.5 · 2²³: adding it rounds to an integer
  constexpr float lowest = -87.0f, highest = 88.0f;
  float clamped = x < lowest ? lowest : x;
  clamped = clamped > highest ? highest : clamped;
  clamped = clamped == clamped ? clamped : 0.0f;  // NaN: so that the conversion below is defined
  const float n = (clamped * log2e + roundingShift) - roundingShift;
  const float r = (clamped - n * ln2High) - n * ln2Low;
  // (Written out: a loop here would stop the loops that call this from being vectorised.)
  const float series =
      ((((((1.0f / 5040 * r + 1.0f / 720) * r + 1.0f / 120) * r + 1.0f / 24) * r + 1.0f / 6) * r + 0.5f) * r + 1.0f) * r +
      1.0f;
  const auto exponentBits = static_cast<std::int32_t>((static_cast<std::int32_t>(n) + 127) * (1 << 23));
  float powerOfTwo;
  std::memcpy(&powerOfTwo, &exponentBits, sizeof powerOfTwo);
  float value = series * powerOfTwo;
  value = x < lowest ? 0.0f : value;
  value = x > highest ? std::numeric_limits<float>::infinity() : value;
  return x == x ? value : x;
}

// erf(x) within 1.5·10⁻⁷ (Abramowitz and Stegun 7.1.26).
[[gnu::always_inline]] inline float errorFunction(float x) {
  const float magnitude = std::fabs(x);
  const float t = 1.0f / (1.0f + 0.3275911f * magnitude);
  const float poly = (((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t + 0.254829592f;
  const float e = 1.0f - poly * t * exponential(-magnitude * magnitude);
  return x < 0 ? -e : e;
}

constexpr int lanes = 16;  // two AVX2 registers of floats: enough to hide the adds' latency

// The largest of x[0 … count) (−∞ for none).
VECTORISED float largestOf(const float* x, int count) {
  float top[lanes];
  std::fill_n(top, lanes, -std::numeric_limits<float>::infinity());
  int i = 0;
  for (; i + lanes <= count; i += lanes)
    for (int l = 0; l < lanes; ++l) top[l] = x[i + l] > top[l] ? x[i + l] : top[l];
  for (; i < count; ++i) top[0] = x[i] > top[0] ? x[i] : top[0];
  return *std::max_element(top, top + lanes);
}

// In place: x[i] = e^(x[i] − shift); returns their sum (an attention row's few thousand at
// most: floats keep its digits).
VECTORISED float exponentiateAndSum(float* x, int count, float shift) {
  float sum[lanes] = {};
  int i = 0;
  for (; i + lanes <= count; i += lanes)
    for (int l = 0; l < lanes; ++l) sum[l] += x[i + l] = exponential(x[i + l] - shift);
  for (; i < count; ++i) sum[0] += x[i] = exponential(x[i] - shift);
  float total = 0;
  for (const float part : sum) total += part;
  return total;
}

// The sum of e^(x[i] − shift), in doubles: a row of the vocabulary's 51865 keeps its digits.
VECTORISED double sumOfExponentials(const float* x, int count, float shift) {
  double sum[lanes] = {};
  int i = 0;
  for (; i + lanes <= count; i += lanes)
    for (int l = 0; l < lanes; ++l) sum[l] += exponential(x[i + l] - shift);
  for (; i < count; ++i) sum[0] += exponential(x[i] - shift);
  double total = 0;
  for (const double part : sum) total += part;
  return total;
}

// In place: the softmax of x[0 … count).
void softmaxRow(float* x, int count) {
  const float sum = exponentiateAndSum(x, count, largestOf(x, count));
  const float inverse = 1.0f / sum;
  for (int i = 0; i < count; ++i) x[i] *= inverse;
}

}  // namespace

void chooseThreads() {
  static std::once_flag chosen;
  std::call_once(chosen, [] { workers(); });
}

namespace {

// Adds the bias to columns [first, first + count) of each row.
void addBias(const float* bias, int rows, int first, int count, int width, float* out) {
  if (!bias) return;
  for (int r = 0; r < rows; ++r) {
    float* row = out + static_cast<std::size_t>(r) * width + first;
    for (int c = 0; c < count; ++c) row[c] += bias[first + c];
  }
}

void linearF32(const float* in, int rows, const LinearWeights& w, float* out, int parts, int band) {
  workers().run(parts, [&](int part) {
    const int first = part * band;
    const int count = std::min(band, w.outWidth - first);
    if (count <= 0) return;
    const float* band = w.weight + static_cast<std::size_t>(first) * w.inWidth;
    // One row (a decoding step) as a matrix-vector product: the general product would first
    // copy the whole band of weights into its own layout.
    if (rows == 1)
      cblas_sgemv(CblasRowMajor, CblasNoTrans, count, w.inWidth, 1.0f, band, w.inWidth, in, 1, 0.0f, out + first, 1);
    else
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, count, w.inWidth, 1.0f, in, w.inWidth, band,
                  w.inWidth, 0.0f, out + first, w.outWidth);
    addBias(w.bias, rows, first, count, w.outWidth, out);
  });
}

// oneDNN's OpenMP runtime would start a team of every core for each thread that calls it: each
// of our threads asks for a team of one, once, before its first integer product.
void runIntegerProductsInline() {
  thread_local const bool inline_ = (omp_set_num_threads(1), true);
  (void)inline_;
}

// In place: the 32-bit integer sums held in `row`'s floats' room become floats, row[c] =
// sum[c] · rowScale · columnScales[c].
VECTORISED void scaleSums(float* row, int count, float rowScale, const float* columnScales) {
  for (int c = 0; c < count; ++c) {
    std::int32_t sum;
    std::memcpy(&sum, row + c, sizeof sum);
    row[c] = static_cast<float>(sum) * rowScale * columnScales[c];
  }
}

void linearInt8(const float* in, int rows, const LinearWeights& w, float* out, int parts, int band) {
  if (rows <= 0) return;
  const int width = w.inWidth;
  // Each input row as int8 at its own scale.
  std::vector<std::int8_t> quantized(static_cast<std::size_t>(rows) * width);
  std::vector<float> rowScales(rows);
  const int rowParts = std::min(parts, rows);
  const int rowBand = (rows + rowParts - 1) / rowParts;
  workers().run(rowParts, [&](int part) {
    for (int r = part * rowBand; r < std::min(rows, (part + 1) * rowBand); ++r) {
      const std::size_t offset = static_cast<std::size_t>(r) * width;
      rowScales[r] = quantizeRow(in + offset, width, quantized.data() + offset);
    }
  });
  // Each part: the integer product of a band of columns, written over its own place in `out`
  // (32-bit integers in the floats' room), then scaled there to floats.
  workers().run(parts, [&](int part) {
    const int first = part * band;
    const int count = std::min(band, w.outWidth - first);
    if (count <= 0) return;
    runIntegerProductsInline();
    auto* sums = reinterpret_cast<std::int32_t*>(out);
    const std::int32_t noOffset = 0;
    const dnnl_status_t status =
        dnnl_gemm_s8s8s32('N', 'T', 'F', rows, count, width, 1.0f, quantized.data(), width, 0,
                          w.quantized + static_cast<std::size_t>(first) * width, width, 0, 0.0f, sums + first,
                          w.outWidth, &noOffset);
    if (status != dnnl_success) throw Failure("oneDNN's integer product failed (status " + std::to_string(status) + ")");
    for (int r = 0; r < rows; ++r) scaleSums(out + static_cast<std::size_t>(r) * w.outWidth + first, count, rowScales[r], w.scales + first);
    addBias(w.bias, rows, first, count, w.outWidth, out);
  });
}

}  // namespace

void linear(const float* in, int rows, const LinearWeights& weights, float* out) {
  // Each part computes a band of the output's columns.
  const double work = static_cast<double>(rows) * weights.inWidth * weights.outWidth;
  const int parts = work < smallestSharedWork ? 1 : workers().size();
  const int band = (weights.outWidth + parts - 1) / parts;
  if (weights.quantized)
    linearInt8(in, rows, weights, out, parts, band);
  else
    linearF32(in, rows, weights, out, parts, band);
}

VECTORISED float quantizeRow(const float* row, int width, std::int8_t* out, int limit) {
  float largest[lanes] = {};
  int k = 0;
  for (; k + lanes <= width; k += lanes)
    for (int l = 0; l < lanes; ++l) largest[l] = std::max(largest[l], std::fabs(row[k + l]));
  for (; k < width; ++k) largest[0] = std::max(largest[0], std::fabs(row[k]));
  const float magnitude = *std::max_element(largest, largest + lanes);
  const float scale = magnitude > 0 ? magnitude / static_cast<float>(limit) : 1.0f;
  const float inverse = 1.0f / scale;
  // Rounded to the nearest, ties to even, as lrint does (one instruction with SSE4.1).
  for (k = 0; k < width; ++k) out[k] = static_cast<std::int8_t>(std::nearbyint(row[k] * inverse));
  return scale;
}

int int8WeightLimit() {
  // (ONEDNN_MAX_CPU_ISA, which oneDNN reads, can hold it to another CPU's instructions.)
  static const int limit = [] {
    const unsigned isa = dnnl_get_effective_cpu_isa();
    const bool vnni = (isa & dnnl_cpu_isa_avx512_core_vnni & ~dnnl_cpu_isa_avx512_core) != 0 ||
                      (isa & dnnl_cpu_isa_avx2_vnni & ~dnnl_cpu_isa_avx2) != 0;
    return vnni ? 127 : 63;
  }();
  return limit;
}

void weightRow(const LinearWeights& weights, int row, float* out) {
  const std::size_t offset = static_cast<std::size_t>(row) * weights.inWidth;
  if (!weights.quantized) {
    std::copy_n(weights.weight + offset, weights.inWidth, out);
    return;
  }
  const float scale = weights.scales[row];
  for (int k = 0; k < weights.inWidth; ++k) out[k] = weights.quantized[offset + k] * scale;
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

VECTORISED void gelu(float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + errorFunction(x[i] * static_cast<float>(M_SQRT1_2)));
}

void add(float* x, const float* y, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] += y[i];
}

void attention(const float* q, int qStride, const float* k, const float* v, int kvStride, int queries, int keys,
               int heads, int headWidth, bool causal, int firstQueryPosition, float* out, float* const* keptScores) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));
  const int width = heads * headWidth;
  const double work = 2.0 * queries * keys * width;
  const int parts = work < smallestSharedWork ? 1 : std::min(heads, workers().size());
  // Each part computes whole heads.
  workers().run(parts, [&](int part) {
    std::vector<float> scores(static_cast<std::size_t>(queries) * keys);
    for (int h = part; h < heads; h += parts) {
      const int offset = h * headWidth;
      // scores[queries × keys] = q_h · k_hᵀ · scale
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, queries, keys, headWidth, scale, q + offset, qStride,
                  k + offset, kvStride, 0.0f, scores.data(), keys);
      if (keptScores && keptScores[h]) std::copy(scores.begin(), scores.end(), keptScores[h]);
      for (int i = 0; i < queries; ++i) {
        float* row = scores.data() + static_cast<std::size_t>(i) * keys;
        const int visible = causal ? std::min(keys, firstQueryPosition + i + 1) : keys;
        softmaxRow(row, visible);
        std::fill(row + visible, row + keys, 0.0f);
      }
      // out_h[queries × headWidth] = scores · v_h
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, queries, headWidth, keys, 1.0f, scores.data(), keys,
                  v + offset, kvStride, 0.0f, out + offset, width);
    }
  });
}

void logSoftmax(float* x, int width) {
  const float top = largestOf(x, width);
  const auto logSum = static_cast<float>(std::log(sumOfExponentials(x, width, top))) + top;
  for (int i = 0; i < width; ++i) x[i] -= logSum;
}

void softmax(float* x, int width) { softmaxRow(x, width); }

}  // namespace vozeraz::kernels

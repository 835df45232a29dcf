#include "speech/whisper/kernels.hpp"

#include <cblas.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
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

}  // namespace

void chooseThreads() {
  static std::once_flag chosen;
  std::call_once(chosen, [] { workers(); });
}

void linear(const float* in, int rows, int inWidth, const float* weight, const float* bias, int outWidth, float* out) {
  // Each part computes a band of the output's columns.
  const int threads = workers().size();
  const double work = static_cast<double>(rows) * inWidth * outWidth;
  const int parts = work < smallestSharedWork ? 1 : threads;
  const int band = (outWidth + parts - 1) / parts;
  workers().run(parts, [&](int part) {
    const int first = part * band;
    const int count = std::min(band, outWidth - first);
    if (count <= 0) return;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, count, inWidth, 1.0f, in, inWidth,
                weight + static_cast<std::size_t>(first) * inWidth, inWidth, 0.0f, out + first, outWidth);
    if (!bias) return;
    for (int r = 0; r < rows; ++r) {
      float* row = out + static_cast<std::size_t>(r) * outWidth + first;
      for (int c = 0; c < count; ++c) row[c] += bias[first + c];
    }
  });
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
  });
}

void logSoftmax(float* x, int width) {
  const float top = *std::max_element(x, x + width);
  double sum = 0;
  for (int i = 0; i < width; ++i) sum += std::exp(static_cast<double>(x[i] - top));
  const auto logSum = static_cast<float>(std::log(sum)) + top;
  for (int i = 0; i < width; ++i) x[i] -= logSum;
}

void softmax(float* x, int width) {
  const float top = *std::max_element(x, x + width);
  double sum = 0;
  for (int i = 0; i < width; ++i) sum += x[i] = std::exp(x[i] - top);
  for (int i = 0; i < width; ++i) x[i] = static_cast<float>(x[i] / sum);
}

}  // namespace vozeraz::kernels

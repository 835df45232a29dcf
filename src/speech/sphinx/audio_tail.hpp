#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vozeraz {

// The last samples of a stream: at least the latest `capacity` of those appended, in one
// contiguous run, in memory bounded by twice that (older ones are dropped in blocks, so that an
// append costs a copy of its own samples, amortised). One thread.
class AudioTail {
 public:
  explicit AudioTail(std::size_t capacity) : capacity_(capacity) {}

  void append(std::span<const std::int16_t> samples) {
    if (samples_.size() + samples.size() > 2 * capacity_) keepLast(capacity_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
  }
  // Drops all but the last `count` samples.
  void keepLast(std::size_t count) {
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(std::min(samples_.size(), count)));
  }
  // The last `count` samples, or all there are when fewer.
  std::span<const std::int16_t> last(std::size_t count) const {
    const std::size_t n = std::min(samples_.size(), count);
    return {samples_.data() + samples_.size() - n, n};
  }
  std::span<const std::int16_t> all() const { return samples_; }
  std::size_t size() const { return samples_.size(); }
  void clear() { samples_.clear(); }

 private:
  std::size_t capacity_;
  std::vector<std::int16_t> samples_;
};

}  // namespace vozeraz

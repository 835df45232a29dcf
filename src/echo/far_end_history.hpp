#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace vozeraz {

// The far end of a call as the echo canceller's reference: the system audio in the recogniser's
// format (mono 16-bit), each sample numbered from the first one captured. Written by the system
// channel's thread, read by the microphone channel's; bounded, keeping the last `capacity`
// samples, so a microphone that stalls never makes it grow.
class FarEndHistory {
 public:
  explicit FarEndHistory(std::size_t capacity) : samples_(capacity) {}

  // Appends the next samples. System channel's thread.
  void append(std::span<const std::int16_t> samples);

  // The number of samples appended so far: the index the next one will have. Any thread.
  std::int64_t end() const;

  // Samples [first, first + out.size()) into `out`; false, leaving `out` as it is, when any of them
  // has not come yet or is no longer kept. Before the first sample, zeros stand. Any thread.
  bool read(std::int64_t first, std::span<std::int16_t> out) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> samples_;  // a ring: sample i at i % size, under mutex_
  std::int64_t end_ = 0;               // under mutex_
};

}  // namespace vozeraz

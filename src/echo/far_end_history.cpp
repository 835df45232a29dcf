/*
 * Keeps recent audio in a fixed ring addressed by ever-growing sample numbers, which append
 * advances and read maps back to slots under the same lock.
 */
#include "echo/far_end_history.hpp"

#include <algorithm>

namespace vozeraz {

void FarEndHistory::append(std::span<const std::int16_t> samples) {
  std::lock_guard lock(mutex_);
  const auto size = static_cast<std::int64_t>(samples_.size());
  for (const std::int16_t sample : samples) samples_[static_cast<std::size_t>(end_++ % size)] = sample;
}

std::int64_t FarEndHistory::end() const {
  std::lock_guard lock(mutex_);
  return end_;
}

bool FarEndHistory::read(std::int64_t first, std::span<std::int16_t> out) const {
  std::lock_guard lock(mutex_);
  const auto size = static_cast<std::int64_t>(samples_.size());
  const auto count = static_cast<std::int64_t>(out.size());
  // With size 100 and end_ 250, only samples 150 to 249 can be read.
  if (first + count > end_ || first < end_ - size) return false;
  // Negative indices get this far only while end_ is below size; their remainder could be a
  // negative slot, hence the zero.
  for (std::int64_t i = 0; i < count; ++i)
    out[static_cast<std::size_t>(i)] = first + i < 0 ? 0 : samples_[static_cast<std::size_t>((first + i) % size)];
  return true;
}

}  // namespace vozeraz

/*
 * Checks, sizes and lays out sample storage: make() refuses a request before the private
 * constructor allocates for it, and channelOffset() pairs with stride() to locate a sample.
 */
#include "platform/audio/pcm_buffer.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace vozeraz {

std::optional<PcmBuffer> PcmBuffer::make(const AudioFormat& format, std::uint32_t frameCapacity) {
  // Written as !(rate > 0) so that NaN is refused too.
  if (format.channelCount == 0 || !(format.sampleRateHz > 0) || !std::isfinite(format.sampleRateHz))
    return std::nullopt;
  const std::size_t samples = std::size_t{frameCapacity} * format.channelCount;
  const std::size_t bytes = samples * bytesPerSample(format.sampleType);
  if (samples / format.channelCount != frameCapacity || bytes > maxBytes) return std::nullopt;
  return PcmBuffer(format, frameCapacity, bytes);
}

// Rounds up to whole words and adds one: 6 bytes become 8 + 4 = 12, and a zero capacity still has
// storage.
PcmBuffer::PcmBuffer(const AudioFormat& format, std::uint32_t capacity, std::size_t bytes)
    : format_(format), frameCapacity_(capacity), bytes_((bytes + 3) / 4 * 4 + 4) {}

void PcmBuffer::setFrameLength(std::uint32_t frames) { frameLength_ = std::min(frames, frameCapacity_); }

std::size_t PcmBuffer::channelOffset(std::uint32_t c) const {
  assert(c < format_.channelCount);
  // Uses the capacity, not the frame length, so setFrameLength() never moves a channel.
  return format_.interleaved ? c : std::size_t{c} * frameCapacity_;
}

}  // namespace vozeraz
